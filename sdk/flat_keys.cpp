// Finding the declared keys that a flat dotted key stands for.
#include "sdk/flat_keys.h"

#include <vector>

#include "base/json.h"

namespace kit::sdk {

std::optional<std::string> nestedFormOf(const base::TypeInfo& t, std::string_view key) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    // Rejects "", ".a", "a..b" and "a." alike.
    if (parts.back().empty()) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;

  std::string nested, closing;
  const base::TypeInfo* record = &t;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    while (record && record->kind == base::Kind::kOptional) record = record->elem;
    // Checked before each part is looked up, so the last field may be of any kind, but a list on
    // the way ends the search.
    if (!record || record->kind != base::Kind::kRecord) return std::nullopt;
    const base::FieldInfo* f = record->fieldFor(parts[i]);
    if (!f) return std::nullopt;
    nested += '{';
    base::appendJSONString(nested, f->objectKey());
    nested += ": ";
    closing += '}';
    record = f->type;
  }
  // For "a.b", `nested` holds two opened objects and `closing` is "}}", giving {"a": {"b": ...}}.
  return nested + "..." + closing;
}

}  // namespace kit::sdk
