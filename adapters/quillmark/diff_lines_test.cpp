// Reading the right-side lines of a file's diff from GitHub's `patch` text.
#include "adapters/quillmark/diff_lines.h"

#include <gtest/gtest.h>

namespace quillmark {
namespace {

// Whole range lists are compared, so a case also fails when neighbouring lines are not merged or
// the order differs.
TEST(ParseDiffLines, RightSideLines) {
  using Ranges = std::vector<std::pair<long long, long long>>;
  struct Case {
    const char* name;
    std::string_view patch;
    Ranges want;
  } cases[] = {
      {"empty", "", {}},
      {"a new file", "@@ -0,0 +1,3 @@\n+a\n+b\n+c", {{1, 3}}},
      {"context, added and removed lines",
       "@@ -10,4 +10,5 @@ int main() {\n ctx\n-old\n+new1\n+new2\n ctx\n ctx",
       {{10, 14}}},
      {"two hunks", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n@@ -20 +20,2 @@\n x\n+y", {{1, 2}, {20, 21}}},
      {"only removed lines", "@@ -5,2 +4,0 @@\n-a\n-b", {}},
      {"no newline at end",
       "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file",
       {{1, 1}}},
      {"CRLF line ends", "@@ -1,1 +1,2 @@\r\n a\r\n+b\r\n", {{1, 2}}},
      {"an empty context line", "@@ -1,3 +1,3 @@\n a\n\n c", {{1, 3}}},
      {"a header without a count", "@@ -3 +7 @@\n+x", {{7, 7}}},
      {"lines before any hunk are ignored", "diff --git a/x b/x\n+++ b/x\n@@ -1 +2 @@\n+x", {{2, 2}}},
      {"an unreadable header ends the reading", "@@ -1 +1 @@\n+a\n@@ junk @@\n+b", {{1, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDiffLines(c.patch).Ranges(), c.want) << c.name;
  }
}

// The patch gives the ranges {1, 2} and {20, 21}; the cases try both ends of each and the lines
// just outside. For 19 the search lands on the range starting at 20 and steps back to {1, 2},
// which ends too early; for 0 there is no range to step back to.
TEST(ParseDiffLines, Contains) {
  DiffLines d = ParseDiffLines("@@ -1,2 +1,2 @@\n a\n+b\n@@ -20 +20,2 @@\n x\n+y");
  struct Case {
    long long line;
    bool want;
  } cases[] = {{0, false},  {1, true},  {2, true},  {3, false},
               {19, false}, {20, true}, {21, true}, {22, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(d.Contains(c.line), c.want) << c.line;
  }
}

}  // namespace
}  // namespace quillmark
