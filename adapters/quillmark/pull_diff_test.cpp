// Which findings lie outside a pull request's diff as GitHub lists its files.
#include "adapters/quillmark/pull_diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillmark {
namespace {

using services::GithubPullRequestFile;

TEST(PullDiff, OutsideForCertainOnly) {
  const std::vector<GithubPullRequestFile> files = {
      {"src/a.c", "@@ -1,2 +10,3 @@\n ctx\n+new\n ctx"},  // lines 10 to 12
      {"big.bin", std::nullopt},                          // listed without a patch
      {"gone.c", "@@ -1,2 +0,0 @@\n-a\n-b"},              // deleted: no line on the right side
  };
  // Exactly kMaxListedFiles entries, the smallest listing that no longer counts as whole; with one
  // fewer, "zz.c" would be outside.
  std::vector<GithubPullRequestFile> capped(kMaxListedFiles, GithubPullRequestFile{});
  for (std::size_t i = 0; i < capped.size(); ++i) capped[i] = {fmt::format("f{}.c", i), "@@ -0,0 +1 @@\n+x"};
  struct Case {
    const char* name;
    // A pointer, so the cases share the two listings instead of copying 3,000 entries.
    const std::vector<GithubPullRequestFile>* listing;
    std::string path;
    std::int64_t line;
    bool outside;
  } cases[] = {
      {"a line the patch shows", &files, "src/a.c", 11, false},
      {"a line before the hunk", &files, "src/a.c", 9, true},
      {"a line after it", &files, "src/a.c", 13, true},
      {"a file without a patch: GitHub judges", &files, "big.bin", 5000, false},
      {"a deleted file", &files, "gone.c", 1, true},
      {"a file the whole listing does not name", &files, "other.c", 1, true},
      {"a file beyond GitHub's 3,000: GitHub judges", &capped, "zz.c", 1, false},
      {"a listed file in a capped listing", &capped, "f7.c", 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PullDiff(*c.listing).Outside(c.path, c.line), c.outside) << c.name;
  }
}

}  // namespace
}  // namespace quillmark
