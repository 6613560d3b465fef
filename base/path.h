// Lexical paths: cleaning, joining and relating paths as text, without looking at the file system. Used
// by the copy helpers, the real Env and vextrel-capture's workflows. Plain functions on values, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::base {

// Shortest equivalent path: one separator between elements, no "." elements, ".." removing the element
// before it (and dropped right after the root), no trailing separator; "." for an empty result.
std::string CleanPath(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string filepathJoin(const std::vector<std::string>& elems);
// The path of `target` relative to `base`, both cleaned, itself clean (CleanPath gives it back as it is);
// fails when only one of them is absolute or when `base` holds a ".." that cannot be resolved.
Result<std::string> filepathRel(std::string_view base, std::string_view target);

// A path's directory and its last element, as written (not cleaned): "a/b/c" gives "a/b" and "c", "/c"
// gives "/" and "c", "c" gives "." and "c", "a/" gives "a" and "".
struct PathParts {
  std::string dir, name;
};
PathParts splitPath(std::string_view path);

}  // namespace kit::base
