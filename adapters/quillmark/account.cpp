// The account of a run in its summary line and its last error line.
#include "adapters/quillmark/account.h"

#include <fmt/format.h>

#include <vector>

namespace quillmark {
namespace {

// Only exactly 1 takes the singular, so a zero reads "0 tables updated".
std::string count(int n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// The three failure counters are added into one "failed" figure, so 1 comment not posted and 2
// threads not resolved read "3 failed"; incomplete() names them apart.
std::string Account::summary() const {
  std::string line =
      fmt::format("summary: {} posted, {} resolved, {}, {}, {} outside the diff, {} skipped, {} failed",
                  posted, resolved, count(tablesUpdated, "table updated", "tables updated"),
                  count(duplicatesRemoved, "duplicate removed", "duplicates removed"), outside, skipped,
                  notPosted + notResolved + notRemoved);
  // Past this point the sum of the counts is above zero, so at least one of them is, and the list
  // after "left for the next run:" cannot come out empty.
  if (!left.any()) return line;
  std::vector<std::string> parts;
  if (left.findings > 0) parts.push_back(count(left.findings, "finding", "findings"));
  if (left.tables > 0) parts.push_back(count(left.tables, "table comment", "table comments"));
  if (left.updates > 0) parts.push_back(count(left.updates, "table update", "table updates"));
  if (left.resolves > 0)
    parts.push_back(count(left.resolves, "review thread to resolve", "review threads to resolve"));
  if (left.removals > 0)
    parts.push_back(count(left.removals, "duplicate or moved comment to remove",
                          "duplicate or moved comments to remove"));
  return fmt::format("{}; left for the next run: {}", line, fmt::join(parts, ", "));
}

// Looks at failed writes only. Work counted in `left` is not an error here: a run that stopped
// early without a failed write gets no error, and just its summary tells what remains.
kit::base::Error Account::incomplete() const {
  std::vector<std::string> parts;
  if (notPosted > 0) parts.push_back(count(notPosted, "comment not posted", "comments not posted"));
  if (notResolved > 0)
    parts.push_back(count(notResolved, "review thread not resolved", "review threads not resolved"));
  if (notRemoved > 0) parts.push_back(count(notRemoved, "comment not removed", "comments not removed"));
  if (parts.empty()) return {};
  return kit::base::Errorf(kit::base::ErrorCode::kUnknown, "the run is incomplete: {}",
                           fmt::join(parts, ", "));
}

}  // namespace quillmark
