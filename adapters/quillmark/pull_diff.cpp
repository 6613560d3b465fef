// Paths as scanners write them, and where findings lie on the pull request's diff.
#include "adapters/quillmark/pull_diff.h"

#include <vector>

namespace quillmark {
namespace {

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string normalisePath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string out(!slashed.empty() && slashed[0] == '/' ? 1 : 0, '/');
  std::size_t from = 0;
  while (from <= slashed.size()) {
    std::size_t slash = slashed.find('/', from);
    if (slash == std::string::npos) slash = slashed.size();
    std::string_view segment(slashed.data() + from, slash - from);
    from = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += segment;
  }
  return out;
}

bool isAbsolutePath(std::string_view normalised) {
  if (!normalised.empty() && normalised[0] == '/') return true;
  return normalised.size() >= 3 && isDriveLetter(normalised[0]) && normalised[1] == ':' &&
         normalised[2] == '/';
}

bool namesFile(std::string_view file, std::string_view listed) {
  const std::string path = normalisePath(file);
  if (path == listed) return true;
  if (!isAbsolutePath(path)) return false;
  return path.size() > listed.size() &&
         path.compare(path.size() - listed.size(), listed.size(), listed) == 0 &&
         path[path.size() - listed.size() - 1] == '/';
}

PullDiff::PullDiff(const std::vector<services::GithubPullRequestFile>& files)
    : whole_(files.size() < kMaxListedFiles) {
  for (const auto& f : files) {
    // A patch without right-side lines is stored as an empty DiffLines, not as none: every line of
    // a deleted file is then outside, while a file without a patch stays unknown.
    files_[f.Filename] = f.Patch ? std::optional<DiffLines>(ParseDiffLines(*f.Patch)) : std::nullopt;
  }
}

Place PullDiff::Locate(const std::string& file, std::int64_t line) const {
  const std::string path = normalisePath(file);
  auto it = files_.find(path);
  if (it == files_.end() && isAbsolutePath(path)) {
    // The listed files the path ends with, found by each of its tails that starts after a "/".
    std::vector<decltype(it)> found;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto f = files_.find(std::string_view(path).substr(slash + 1));
      if (f != files_.end()) found.push_back(f);
    }
    if (found.size() == 1) it = found[0];
    // GitHub never lists an absolute path: one that names no listed file is on a file it does not change.
    if (it == files_.end()) return {Placement::kUntouched, path};
  }
  if (it == files_.end()) return {whole_ ? Placement::kUntouched : Placement::kUnknown, path};
  if (!it->second) return {Placement::kUnknown, it->first};
  return {it->second->Contains(line) ? Placement::kInDiff : Placement::kOffLines, it->first};
}

}  // namespace quillmark
