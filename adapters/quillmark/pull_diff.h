// The pull request's diff as GitHub lists its files: where a review comment can be placed. Posting reads
// it once per run, before "string" findings go out, so that a finding on a line outside the diff costs
// no request. Plain values; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/quillmark/diff_lines.h"
#include "adapters/quillmark/services/records.h"

namespace quillmark {

// GitHub lists at most this many files of a pull request; a longer diff has files it does not name.
inline constexpr std::size_t kMaxListedFiles = 3000;

class PullDiff {
 public:
  explicit PullDiff(const std::vector<services::GithubPullRequestFile>& files);

  // Whether a comment on `line` of `path` lies outside the diff for certain: the file is listed with a
  // patch that does not show the line, or the listing names every file (fewer than kMaxListedFiles) and
  // not this one. A file listed without a patch (too large for one), and a file not listed when the
  // listing reached GitHub's cap, are not known: GitHub judges them.
  bool Outside(const std::string& path, std::int64_t line) const;

 private:
  std::map<std::string, std::optional<DiffLines>> files_;  // none: listed without a patch
  bool whole_ = true;
};

}  // namespace quillmark
