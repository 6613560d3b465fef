// The lines of a changed file that a pull request's diff shows on its right side (the new version), read
// from the unified-diff `patch` text GitHub lists for the file. A review comment can be placed on those
// lines only; posting checks a finding's line here before it sends anything.
// Pure values and functions; safe from any thread.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace quillmark {

// The right-side lines of one file's diff, as ranges of line numbers.
class DiffLines {
 public:
  // Whether the diff shows line `line` of the new version (an added or a context line).
  bool Contains(long long line) const;
  // The ranges [first, last] in ascending order, neighbours merged.
  const std::vector<std::pair<long long, long long>>& Ranges() const { return ranges_; }

 private:
  friend DiffLines ParseDiffLines(std::string_view patch);
  std::vector<std::pair<long long, long long>> ranges_;
};

// The right-side lines of a `patch`: for each hunk (`@@ -a,b +c,d @@`), its context (` `) and added
// (`+`) lines, counted from c; removed lines (`-`) and `\ No newline at end of file` take no number. A
// hunk header that cannot be read ends the reading: the lines read until then are kept.
DiffLines ParseDiffLines(std::string_view patch);

}  // namespace quillmark
