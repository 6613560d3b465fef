#include "adapters/quillmark/diff_lines.h"

#include <algorithm>
#include <charconv>

namespace quillmark {
namespace {

// The first line number of the new version in a hunk header "@@ -a[,b] +c[,d] @@...", or -1.
long long hunkStart(std::string_view header) {
  if (header.rfind("@@ -", 0) != 0) return -1;
  std::size_t plus = header.find(" +", 4);
  if (plus == std::string_view::npos) return -1;
  const char* first = header.data() + plus + 2;
  const char* last = header.data() + header.size();
  long long start = -1;
  auto [end, ec] = std::from_chars(first, last, start);
  if (ec != std::errc() || end == first || start < 0) return -1;
  return start;
}

}  // namespace

bool DiffLines::Contains(long long line) const {
  auto it =
      std::upper_bound(ranges_.begin(), ranges_.end(), line,
                       [](long long l, const std::pair<long long, long long>& r) { return l < r.first; });
  return it != ranges_.begin() && line <= std::prev(it)->second;
}

DiffLines ParseDiffLines(std::string_view patch) {
  DiffLines out;
  auto add = [&out](long long line) {
    if (!out.ranges_.empty() && out.ranges_.back().second + 1 == line) {
      out.ranges_.back().second = line;
    } else {
      out.ranges_.emplace_back(line, line);
    }
  };
  long long next = -1;  // the right-side number of the hunk's next line; -1 before the first hunk
  while (!patch.empty()) {
    std::size_t nl = patch.find('\n');
    std::string_view line = patch.substr(0, nl);
    patch.remove_prefix(nl == std::string_view::npos ? patch.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("@@", 0) == 0) {
      next = hunkStart(line);
      if (next < 0) break;
      continue;
    }
    if (next < 0) continue;
    char kind = line.empty() ? ' ' : line[0];
    if (kind == ' ' || kind == '+') add(next++);
  }
  // Hunks come in ascending order; sorted and merged all the same, should a patch not keep to it.
  std::sort(out.ranges_.begin(), out.ranges_.end());
  std::vector<std::pair<long long, long long>> merged;
  for (const auto& r : out.ranges_) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  out.ranges_ = std::move(merged);
  return out;
}

}  // namespace quillmark
