// Which findings lie outside the pull request's diff.
#include "adapters/quillmark/pull_diff.h"

namespace quillmark {

PullDiff::PullDiff(const std::vector<services::GithubPullRequestFile>& files)
    : whole_(files.size() < kMaxListedFiles) {
  for (const auto& f : files) {
    // A patch without right-side lines is stored as an empty DiffLines, not as none: every line of
    // a deleted file is then outside, while a file without a patch stays unknown.
    files_[f.Filename] = f.Patch ? std::optional<DiffLines>(ParseDiffLines(*f.Patch)) : std::nullopt;
  }
}

bool PullDiff::Outside(const std::string& path, std::int64_t line) const {
  auto it = files_.find(path);
  if (it == files_.end()) return whole_;
  // The first test keeps an absent DiffLines from being read.
  return it->second && !it->second->Contains(line);
}

}  // namespace quillmark
