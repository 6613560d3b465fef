// The registry behind typeOf<T>() and the small helpers of field declarations.
#include "base/record.h"

#include "base/text.h"

namespace kit::base {

std::string_view FieldInfo::jsonKey() const {
  std::string_view tag = jsonTag;
  // Without a comma, find gives npos and substr keeps the whole tag.
  return tag.substr(0, tag.find(','));
}

std::string_view FieldInfo::objectKey() const {
  std::string_view k = jsonKey();
  return k.empty() ? std::string_view(name) : k;
}

bool FieldInfo::omitEmpty() const {
  std::string_view tag = jsonTag;
  auto comma = tag.find(',');
  while (comma != std::string_view::npos) {
    // The key before the first comma is dropped untested, so a tag of just "omitempty" names a
    // key; "n,omitempty" leaves "omitempty", which matches.
    tag.remove_prefix(comma + 1);
    comma = tag.find(',');
    if (tag.substr(0, comma) == "omitempty") return true;
  }
  return false;
}

const std::string* TypeInfo::findDesc(std::string_view op) const {
  for (const auto& [name, text] : descs) {
    if (name == op) return &text;
  }
  return nullptr;
}

const FieldInfo* TypeInfo::fieldFor(std::string_view key) const {
  const FieldInfo* folded = nullptr;
  for (const auto& f : fields) {
    if (f.jsonTag == "-") continue;
    std::string_view k = f.objectKey();
    if (k == key) return &f;
    // Keeps looking after a folded match, since a later field may match exactly: with keys "ID"
    // then "id", "id" finds the second.
    if (!folded && equalFoldASCII(k, key)) folded = &f;
  }
  return folded;
}

namespace detail {

TypeInfo* lookupType(std::type_index key, bool& created) {
  static std::mutex mu;
  static std::unordered_map<std::type_index, std::unique_ptr<TypeInfo>> types;
  std::lock_guard lock(mu);
  auto& slot = types[key];
  created = slot == nullptr;
  // Held by pointer, so a rehash never moves a TypeInfo already handed out. It is returned
  // unfilled and unlocked: the caller's fill may re-enter here for element and field types.
  if (created) slot = std::make_unique<TypeInfo>();
  return slot.get();
}

}  // namespace detail
}  // namespace kit::base
