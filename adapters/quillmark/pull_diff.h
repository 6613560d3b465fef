// The pull request's diff as GitHub lists its files: where a review comment can be placed, and the paths
// scanners write made into the paths GitHub lists. Posting reads the listing once per run, before "string"
// findings go out, so that a finding outside the diff costs no request. Plain values and pure functions;
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/quillmark/diff_lines.h"
#include "adapters/quillmark/services/records.h"

namespace quillmark {

// GitHub lists at most this many files of a pull request; a longer diff has files it does not name.
inline constexpr std::size_t kMaxListedFiles = 3000;

// A path as scanners write it, made comparable with the paths GitHub lists: "\" read as "/", "." segments
// ("./src/a.c", "src/./a.c") and repeated separators left out. An absolute path ("/", or a drive letter as
// in "C:/") stays absolute.
std::string normalisePath(std::string_view path);

// Whether a normalised path is absolute: it starts with "/" or a drive letter and ":/".
bool isAbsolutePath(std::string_view normalised);

// Whether a finding's file names the file GitHub lists as `listed`: the same path once normalised, or an
// absolute path that ends with "/" and `listed` (a checkout's directory before it).
bool namesFile(std::string_view file, std::string_view listed);

// Where a finding can be placed on the pull request.
enum class Placement {
  kInDiff,     // a line the file's patch shows
  kUnknown,    // not known before GitHub answers: a file listed without a patch (too large for one), or one
               // the listing does not name when it holds GitHub's 3,000
  kOffLines,   // a file the pull request changes, on a line its patch does not show
  kUntouched,  // a file the pull request does not change
};

struct Place {
  Placement placement = Placement::kUntouched;
  std::string path;  // the file as GitHub lists it (the normalised path when it lists none)
};

class PullDiff {
 public:
  explicit PullDiff(const std::vector<services::GithubPullRequestFile>& files);

  // Where a comment on `line` of `file` goes. The file is found by its normalised path, or, for an absolute
  // path, as the one listed file the path ends with (none when several do).
  Place Locate(const std::string& file, std::int64_t line) const;

 private:
  std::map<std::string, std::optional<DiffLines>, std::less<>> files_;  // none: listed without a patch
  bool whole_ = true;
};

}  // namespace quillmark
