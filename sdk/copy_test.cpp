/*
 * Runs CopyFile and CopyDir on real files under a temporary directory and compares what lands on
 * disk: content, type, permission bits and link targets, plus the exact error texts. Paths are
 * relative to that directory, and the helpers turn them into absolute ones. File types and modes
 * are read without following links, so a link left standing at a destination cannot pass for a
 * copied file. One test swaps in an Env whose copy step fails, and the last one calls the Env's
 * walk directly, since CopyDir's order of work comes from it.
 */
#include "sdk/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/process.h"

namespace kit::sdk {
namespace {

// A fresh temporary directory per test, removed afterwards, copied in and out of through the real Env.
class CopyTest : public ::testing::Test {
 protected:
  std::string p(const std::string& rel) const { return root + "/" + rel; }
  void write(const std::string& rel, const std::string& content) const {
    kit::testsupport::writeFile(p(rel), content);
  }
  std::string read(const std::string& rel) const { return kit::testsupport::readFile(p(rel)); }
  // Follows links, so a link whose target is gone counts as absent.
  bool exists(const std::string& rel) const { return access(p(rel).c_str(), F_OK) == 0; }
  // A failed assertion leaves only this helper, not the test that called it. The umask applies to
  // `mode`.
  void mkdir(const std::string& rel, mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(p(rel).c_str(), mode), 0);
  }
  // Describes a link itself, not its target. A missing path yields 0, which is neither file,
  // directory nor link.
  mode_t mode(const std::string& rel) const {
    struct ::stat st {};
    ::lstat(p(rel).c_str(), &st);
    return st.st_mode;
  }

  kit::testsupport::TempDir tmp;
  // Initialised from `tmp`, so it must stay declared after it.
  const std::string root = tmp.path();
  base::Env& env = base::Env::Default();
};

TEST_F(CopyTest, CopyFileReplacesContentKeepsTheSourceModeAndNeverWritesThroughALink) {
  write("src", "new content");
  // Longer than the new content (26 bytes against 11), so a copy that did not truncate would leave
  // a tail behind.
  write("dst", "old content that is longer");
  write("outside", "outside");
  // Set explicitly to be independent of the umask. An existing file keeps its mode when opened for
  // writing, so 0644 becomes 0600 only through the copy's own chmod.
  ASSERT_EQ(chmod(p("dst").c_str(), 0644), 0);
  ASSERT_EQ(chmod(p("src").c_str(), 0600), 0);
  ASSERT_EQ(chmod(p("outside").c_str(), 0644), 0);
  ASSERT_EQ(symlink(p("outside").c_str(), p("link").c_str()), 0);

  // The three destinations are an existing file, a free path and a link to `outside`.
  for (const char* dest : {"dst", "new", "link"}) {
    EXPECT_TRUE(CopyFile(p("src"), p(dest), env).ok()) << dest;
    EXPECT_EQ(read(dest), "new content") << dest;
    EXPECT_TRUE(S_ISREG(mode(dest))) << dest;
    EXPECT_EQ(mode(dest) & 07777, 0600u) << dest << ": never widened";
  }
  EXPECT_EQ(read("outside"), "outside");
  EXPECT_EQ(mode("outside") & 07777, 0644u);
}

TEST_F(CopyTest, CopyFileFailures) {
  mkdir("dir");
  write("file", "x");
  ASSERT_EQ(symlink(p("dir").c_str(), p("dirlink").c_str()), 0);
  // The type is checked before the source is opened, as opening a pipe that has no writer can
  // block.
  ASSERT_EQ(mkfifo(p("fifo").c_str(), 0600), 0);
  struct Case {
    std::string source, dest, error;
  } cases[] = {
      {"dir", "out1", p("dir") + " is not a regular file"},
      {"dirlink", "out2", p("dirlink") + " is not a regular file"},
      {"fifo", "out3", p("fifo") + " is not a regular file"},
      {"missing", "out4", "stat " + p("missing") + ": no such file or directory"},
      {"file", "nodir/out5", "open " + p("nodir/out5") + ": no such file or directory"},
  };
  // The first three fail the type check, with links followed and the link's own path reported. The
  // fourth fails at stat, and the last only when the destination is opened.
  for (const Case& c : cases) {
    base::Error err = CopyFile(p(c.source), p(c.dest), env);
    EXPECT_EQ(err.text(), c.error) << c.source;
    EXPECT_FALSE(exists(c.dest)) << c.source;
  }
}

TEST_F(CopyTest, CopyFileReturnsTheCopyError) {
  write("src", "abc");
  // Fails after the destination has been opened, which is where the "copy ... to ..." prefix is
  // added to the error.
  struct FullDisk : base::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    base::Result<std::int64_t> osCopyFile(int, int) override {
      return base::Error::New(base::ErrorCode::kIO, "disk full");
    }
  } full(env);
  EXPECT_EQ(CopyFile(p("src"), p("dst"), full).text(),
            "copy " + p("src") + " to " + p("dst") + ": disk full");
}

TEST_F(CopyTest, CopyDirCopiesTheTree) {
  mkdir("src");
  mkdir("src/sub", 0750);
  mkdir("src/sub/empty");
  write("src/a.txt", "A");
  write("src/sub/b.txt", "B");
  ASSERT_EQ(chmod(p("src/a.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(p("src/sub/b.txt").c_str(), 0755), 0);
  write("target", "T");
  ASSERT_EQ(symlink(p("target").c_str(), p("src/link").c_str()), 0);
  // Compared later as raw text: a relative target must be copied unchanged, not resolved.
  ASSERT_EQ(symlink("../target", p("src/relative").c_str()), 0);
  ASSERT_EQ(symlink(p("src/sub").c_str(), p("src/dirlink").c_str()), 0);

  // The umask can only be read by setting it, so it is put back at once.
  const mode_t mask = umask(0);
  umask(mask);

  ASSERT_TRUE(CopyDir(p("src"), p("dst"), env).ok());
  EXPECT_EQ(read("dst/a.txt"), "A");
  EXPECT_EQ(read("dst/sub/b.txt"), "B");
  EXPECT_EQ(mode("dst/a.txt") & 07777, 0600u) << "file modes kept, never widened";
  EXPECT_EQ(mode("dst/sub/b.txt") & 07777, 0755u);
  EXPECT_TRUE(S_ISDIR(mode("dst/sub/empty")));
  // Directories get no chmod after creation, unlike files, so the umask still cuts their bits:
  // with 077, 0750 becomes 0700.
  EXPECT_EQ(mode("dst/sub") & 0777, 0750u & ~mask);
  // Links are copied as links, whatever they lead to, and never followed.
  for (const auto& [link, target] : {std::pair<std::string, std::string>{"link", p("target")},
                                     {"relative", "../target"},
                                     {"dirlink", p("src/sub")}}) {
    EXPECT_TRUE(S_ISLNK(mode("dst/" + link))) << link;
    // readlink adds no terminator. The zeroed buffer with one byte held back supplies it.
    char buf[4096] = {};
    EXPECT_EQ(readlink(p("dst/" + link).c_str(), buf, sizeof buf - 1), static_cast<ssize_t>(target.size()));
    EXPECT_EQ(std::string(buf), target) << link;
  }
}

// Links left in the destination (by an earlier copy of links) are replaced, never written through.
TEST_F(CopyTest, CopyDirNeverWritesThroughLinksInTheDestination) {
  mkdir("src");
  mkdir("src/sub");
  write("src/file", "new");
  write("src/sub/inner", "new inner");
  ASSERT_EQ(symlink(p("src/file").c_str(), p("src/link").c_str()), 0);
  mkdir("outside");
  write("outside/file", "outside");
  write("outside/inner", "outside inner");
  mkdir("dst");
  ASSERT_EQ(symlink(p("outside/file").c_str(), p("dst/file").c_str()), 0);
  // This link must give way to a real directory before `inner` is copied, or the write could reach
  // `outside/inner`.
  ASSERT_EQ(symlink(p("outside").c_str(), p("dst/sub").c_str()), 0);
  // The reverse case: for a link, a regular file in the way is removed too, because symlink fails
  // on an existing path.
  write("dst/link", "a file where the source has a link");

  ASSERT_TRUE(CopyDir(p("src"), p("dst"), env).ok());
  EXPECT_EQ(read("outside/file"), "outside");
  EXPECT_EQ(read("outside/inner"), "outside inner");
  EXPECT_TRUE(S_ISREG(mode("dst/file")));
  EXPECT_EQ(read("dst/file"), "new");
  EXPECT_TRUE(S_ISDIR(mode("dst/sub")));
  EXPECT_EQ(read("dst/sub/inner"), "new inner");
  EXPECT_TRUE(S_ISLNK(mode("dst/link")));
}

TEST_F(CopyTest, CopyDirMergesIntoAnExistingDirectory) {
  mkdir("src");
  write("src/same", "from source");
  mkdir("dst");
  write("dst/same", "old");
  write("dst/other", "kept");

  ASSERT_TRUE(CopyDir(p("src"), p("dst"), env).ok());
  EXPECT_EQ(read("dst/same"), "from source");
  EXPECT_EQ(read("dst/other"), "kept");
}

TEST_F(CopyTest, CopyDirOfARegularFileCopiesItToTheDestinationPath) {
  write("one", "1");
  // The walk's root is the file itself, so its relative path adds nothing to the destination.
  ASSERT_TRUE(CopyDir(p("one"), p("copy"), env).ok());
  EXPECT_EQ(read("copy"), "1");
}

TEST_F(CopyTest, CopyDirStopsAtTheFirstFailure) {
  mkdir("src");
  write("src/a", "A");
  // Sorts between `a` and `c`, so one file is copied before the failure and one would follow it.
  ASSERT_EQ(mkfifo(p("src/b").c_str(), 0600), 0);
  write("src/c", "C");

  EXPECT_EQ(CopyDir(p("src"), p("dst"), env).text(), p("src/b") + " is not a regular file");
  EXPECT_EQ(read("dst/a"), "A") << "what was copied before stays";
  EXPECT_FALSE(exists("dst/c")) << "nothing after the failure";

  // The check for copying into itself lets a missing source pass, so the error is the walk's,
  // hence "lstat" and not "stat".
  EXPECT_EQ(CopyDir(p("missing"), p("dst2"), env).text(),
            "lstat " + p("missing") + ": no such file or directory");
  EXPECT_FALSE(exists("dst2"));
}

TEST_F(CopyTest, CopyDirNeverCopiesIntoItself) {
  mkdir("src");
  mkdir("src/sub");
  write("src/f", "content");
  ASSERT_EQ(symlink(p("src").c_str(), p("alias").c_str()), 0);
  struct Case {
    std::string dest, error;
  } cases[] = {
      {p("src"), "the destination is the source itself"},
      {p("src/sub/.."), "the destination is the source itself"},
      {p("alias"), "the destination is the source itself"},
      {p("src/sub"), "the destination lies inside the source"},
      {p("src/new/deeper"), "the destination lies inside the source"},
      {p("alias/new"), "the destination lies inside the source"},
  };
  // For `src/new/deeper`, the check climbs past two missing levels to `src`, finds the source's
  // inode there and reports "inside". `alias` has that inode at once, so it is the source itself.
  for (const Case& c : cases) {
    EXPECT_EQ(CopyDir(p("src"), c.dest, env).text(), "copy " + p("src") + " to " + c.dest + ": " + c.error)
        << c.dest;
    EXPECT_EQ(read("src/f"), "content") << c.dest;
    EXPECT_FALSE(exists("src/new")) << c.dest;
    EXPECT_FALSE(exists("src/sub/f")) << c.dest;
  }
  // Climbing from `src` to the root never meets `src/sub`, so nothing is refused.
  EXPECT_TRUE(CopyDir(p("src/sub"), p("src"), env).ok()) << "into a parent of the source is fine";
}

TEST_F(CopyTest, WalkVisitsInByteOrderDirectoriesFirst) {
  mkdir("t");
  mkdir("t/b");
  write("t/b/x", "");
  write("t/a", "");
  write("t/B", "");
  ASSERT_EQ(symlink(p("t/b").c_str(), p("t/c").c_str()), 0);
  std::vector<std::string> seen;
  base::Error err =
      env.filepathWalk(p("t"), [&](const std::string& path, const struct ::stat* info, const base::Error& e) {
        EXPECT_TRUE(e.ok());
        // Cuts the root and its slash, and marks directories with a trailing slash. A link to a
        // directory gets none.
        seen.push_back(path.substr(root.size() + 1) + (info && S_ISDIR(info->st_mode) ? "/" : ""));
        return base::Error();
      });
  EXPECT_TRUE(err.ok());
  // `B` (0x42) sorts before `a` (0x61). A directory precedes its own contents, not its sibling
  // files, and the link `t/c` is not entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"t/", "t/B", "t/a", "t/b/", "t/b/x", "t/c"}));
}

}  // namespace
}  // namespace kit::sdk
