// The keys of a state file and of a state record as dotted paths of their leaves ("github.user.token"; a
// list is a leaf), for the tests that hold example state files against a program's record. Header only;
// pure functions.
#pragma once

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/record.h"

namespace kit::testsupport {

// Adds the dotted keys of the leaves of `value` under `prefix` to `out`.
inline void leavesOf(const nlohmann::json& value, const std::string& prefix, std::set<std::string>& out) {
  if (!value.is_object()) {
    out.insert(prefix);
    return;
  }
  for (const auto& [key, v] : value.items()) leavesOf(v, prefix.empty() ? key : prefix + "." + key, out);
}

// Adds the keys of the record type's leaves, as the state file writes them, under `prefix` to `out`.
inline void leavesOf(const base::TypeInfo& type, const std::string& prefix, std::set<std::string>& out) {
  for (const base::FieldInfo& f : type.fields) {
    std::string key = prefix + (prefix.empty() ? "" : ".") + std::string(f.objectKey());
    if (f.type->kind == base::Kind::kRecord) {
      leavesOf(*f.type, key, out);
    } else {
      out.insert(key);
    }
  }
}

// The keys of `keys` that `known` does not hold, in order.
inline std::vector<std::string> keysNotIn(const std::set<std::string>& keys,
                                          const std::set<std::string>& known) {
  std::vector<std::string> out;
  std::set_difference(keys.begin(), keys.end(), known.begin(), known.end(), std::back_inserter(out));
  return out;
}

}  // namespace kit::testsupport
