// Where findings lie on a pull request's diff as GitHub lists its files, and paths as scanners write them.
#include "adapters/quillmark/pull_diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillmark {
namespace {

using services::GithubPullRequestFile;

// Each case runs Locate against one of two listings and checks both the placement and the returned
// path, since a right placement with a wrong path would still misdirect a comment.
TEST(PullDiff, LocatesFindings) {
  // Fewer than kMaxListedFiles entries, so the listing counts as whole and an unlisted file is
  // kUntouched. Absolute paths match by whole tails: "/work/util.c" gives "work/util.c" and
  // "util.c", neither of them a key here, while "/work/lib/util.c" gives "lib/util.c", which is.
  const std::vector<GithubPullRequestFile> files = {
      {"src/a.c", "@@ -1,2 +10,3 @@\n ctx\n+new\n ctx"},  // lines 10 to 12
      {"big.bin", std::nullopt},                          // listed without a patch
      {"gone.c", "@@ -1,2 +0,0 @@\n-a\n-b"},              // deleted: no line on the right side
      {"lib/util.c", "@@ -0,0 +1 @@\n+x"},
      {"test/util.c", "@@ -0,0 +1 @@\n+x"},
  };
  // Exactly kMaxListedFiles entries makes the size check in the constructor fail, so an unlisted
  // relative path turns kUnknown; an unlisted absolute one stays kUntouched.
  std::vector<GithubPullRequestFile> capped(kMaxListedFiles, GithubPullRequestFile{});
  for (std::size_t i = 0; i < capped.size(); ++i) capped[i] = {fmt::format("f{}.c", i), "@@ -0,0 +1 @@\n+x"};
  struct Case {
    const char* name;
    const std::vector<GithubPullRequestFile>* listing;
    std::string path;
    std::int64_t line;
    Placement placement;
    // The listing's own spelling when a file matches, otherwise the normalised input.
    std::string listed;
  } cases[] = {
      {"a line the patch shows", &files, "src/a.c", 11, Placement::kInDiff, "src/a.c"},
      {"a line before the hunk", &files, "src/a.c", 9, Placement::kOffLines, "src/a.c"},
      {"a line after it", &files, "src/a.c", 13, Placement::kOffLines, "src/a.c"},
      {"a file without a patch: GitHub judges", &files, "big.bin", 5000, Placement::kUnknown, "big.bin"},
      {"a deleted file", &files, "gone.c", 1, Placement::kOffLines, "gone.c"},
      {"a file the whole listing does not name", &files, "other.c", 1, Placement::kUntouched, "other.c"},
      {"a file beyond GitHub's 3,000: GitHub judges", &capped, "zz.c", 1, Placement::kUnknown, "zz.c"},
      {"a listed file in a capped listing", &capped, "f7.c", 2, Placement::kOffLines, "f7.c"},
      {"a leading ./", &files, "./src/a.c", 10, Placement::kInDiff, "src/a.c"},
      {"backslashes", &files, "src\\a.c", 10, Placement::kInDiff, "src/a.c"},
      {"repeated and . separators", &files, "src//./a.c", 12, Placement::kInDiff, "src/a.c"},
      {"an absolute path under the checkout", &files, "/home/runner/work/app/src/a.c", 10, Placement::kInDiff,
       "src/a.c"},
      {"a Windows checkout", &files, "C:\\work\\app\\src\\a.c", 9, Placement::kOffLines, "src/a.c"},
      {"an absolute path two files end like", &files, "/work/util.c", 1, Placement::kUntouched,
       "/work/util.c"},
      {"an absolute path one of them ends like", &files, "/work/lib/util.c", 1, Placement::kInDiff,
       "lib/util.c"},
      {"an absolute path nothing ends like", &capped, "/work/zz.c", 1, Placement::kUntouched, "/work/zz.c"},
      {"a path that only ends like a listed one", &files, "xsrc/a.c", 10, Placement::kUntouched, "xsrc/a.c"},
  };
  for (const auto& c : cases) {
    // The temporary PullDiff ends with this statement; Place owns its path string, so the checks
    // below can still read it.
    Place p = PullDiff(*c.listing).Locate(c.path, c.line);
    EXPECT_EQ(p.placement, c.placement) << c.name;
    EXPECT_EQ(p.path, c.listed) << c.name;
  }
}

// A relative path must equal the listed one in full, so "a.c" fails. An absolute one needs a "/"
// just before the matching tail: in "/ci/checkoutsrc/a.c" that character is "t".
TEST(PullDiff, NamesFilesAsScannersWriteThem) {
  struct Case {
    const char* file;
    // Compared as it stands, because namesFile normalises only the finding's file.
    const char* listed;
    bool names;
  } cases[] = {
      {"src/a.c", "src/a.c", true},
      {"./src/a.c", "src/a.c", true},
      {".\\src\\a.c", "src/a.c", true},
      {"/ci/checkout/src/a.c", "src/a.c", true},
      {"/ci/checkoutsrc/a.c", "src/a.c", false},
      {"src/b.c", "src/a.c", false},
      {"a.c", "src/a.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(namesFile(c.file, c.listed), c.names) << c.file << " " << c.listed;
}

}  // namespace
}  // namespace quillmark
