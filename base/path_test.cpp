// Lexical paths: cleaning, joining, relating.
#include "base/path.h"

#include <gtest/gtest.h>

namespace kit::base {
namespace {

// Runs the path functions on fixed inputs and compares the resulting text, so no file or directory
// has to exist. Clean, Split and Rel loop over tables and print the row's input when a comparison
// of results fails; Join checks its calls one by one.
TEST(PathTest, Clean) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"/x/", "/x"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathTest, Join) {
  EXPECT_EQ(filepathJoin({"/run/ad", "idir"}), "/run/ad/idir");
  EXPECT_EQ(filepathJoin({"/x/", "idir"}), "/x/idir");
  EXPECT_EQ(filepathJoin({"", "idir"}), "idir");
  // Stays empty, although CleanPath gives "." for an empty path.
  EXPECT_EQ(filepathJoin({"", ""}), "");
  EXPECT_EQ(filepathJoin({"/dst", "."}), "/dst");
}

// The trailing slash of "a/" is not cleaned away, so the name is empty; "" has no slash and gets
// "." as its directory.
TEST(PathTest, Split) {
  static const struct {
    const char *path, *dir, *name;
  } cases[] = {
      {"a/b/c", "a/b", "c"}, {"/c", "/", "c"}, {"c", ".", "c"}, {"a/", "a", ""}, {"", ".", ""},
  };
  for (const auto& c : cases) {
    PathParts got = splitPath(c.path);
    EXPECT_EQ(got.dir, c.dir) << c.path;
    EXPECT_EQ(got.name, c.name) << c.path;
  }
}

// A row with an empty error expects success. From "/a/b/c" to "/a", "b/c" is left of the base: one
// ".." plus one for its separator.
TEST(PathTest, Rel) {
  struct {
    std::string base, target, want, error;
  } cases[] = {
      {"/src", "/src", ".", ""},
      {"/src/", "/src/a/b", "a/b", ""},
      {"src", "src/a", "a", ""},
      {"/a/b", "/a/c/d", "../c/d", ""},
      {"/a/b/c", "/a", "../..", ""},
      {".", "a", "a", ""},
      {"/a", "b", "", "Rel: can't make b relative to /a"},
      {"../a", "b", "", "Rel: can't make b relative to ../a"},
  };
  for (const auto& c : cases) {
    auto got = filepathRel(c.base, c.target);
    if (c.error.empty()) {
      // Must stop the test on failure, as the next line reads the value.
      ASSERT_TRUE(got.ok()) << c.base << " " << c.target << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    } else {
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace kit::base
