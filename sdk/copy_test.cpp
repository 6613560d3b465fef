/*
 * Runs CopyFile, CopyDir and the Env's filepathWalk on real files, links and named pipes in a
 * temporary directory. A test lays out its source with the fixture's helpers, runs the copy and
 * checks the error text as well as what is on disk afterwards. The helpers take names relative to
 * the test's root, while the copy functions get the joined path, so expected messages are built
 * with the same p(). One test wraps the Env to make a copy fail part way.
 */
#include "sdk/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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
  // access follows links, so a dangling link counts as absent; a check on a link itself goes
  // through mode().
  bool exists(const std::string& rel) const { return access(p(rel).c_str(), F_OK) == 0; }
  // The umask applies to `mode`, so tests that need exact bits call chmod afterwards. A failed
  // assertion leaves only this helper, not the test that called it.
  void mkdir(const std::string& rel, mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(p(rel).c_str(), mode), 0);
  }
  mode_t mode(const std::string& rel) const {
    // Zeroed first, so a path that does not exist yields mode 0, which is neither a link nor a
    // directory. lstat reports a link itself rather than its target.
    struct ::stat st {};
    ::lstat(p(rel).c_str(), &st);
    return st.st_mode;
  }

  kit::testsupport::TempDir tmp;
  // Initialised from `tmp`, which therefore has to be declared before it.
  const std::string root = tmp.path();
  base::Env& env = base::Env::Default();
};

// The copy creates its destination: the source's mode, and nothing already there (a file, a link, a
// directory) is written into, replaced or followed.
TEST_F(CopyTest, CopyFileCreatesItsDestination) {
  write("src", "new content");
  ASSERT_EQ(chmod(p("src").c_str(), 0600), 0);
  EXPECT_TRUE(CopyFile(p("src"), p("new"), env).ok());
  EXPECT_EQ(read("new"), "new content");
  EXPECT_EQ(mode("new") & 07777, 0600u) << "never widened";

  write("outside", "outside");
  ASSERT_EQ(chmod(p("outside").c_str(), 0644), 0);
  write("dst", "old content");
  ASSERT_EQ(symlink(p("outside").c_str(), p("link").c_str()), 0);
  // An open that followed this link while creating would make "missing"; the last check of the
  // test shows that it did not.
  ASSERT_EQ(symlink(p("missing").c_str(), p("dangling").c_str()), 0);
  mkdir("dir");
  for (const char* dest : {"dst", "link", "dangling", "dir"}) {
    base::Error err = CopyFile(p("src"), p(dest), env);
    EXPECT_EQ(err.text(), "copy " + p("src") + " to " + p(dest) +
                              ": the destination already exists (the copy writes only what it creates)")
        << dest;
    EXPECT_EQ(err.code(), base::ErrorCode::kExists) << dest;
    EXPECT_EQ(err.cause().text(), "open " + p(dest) + ": file exists") << dest << ": the Env's error kept";
  }
  EXPECT_EQ(read("dst"), "old content");
  EXPECT_EQ(read("outside"), "outside");
  EXPECT_EQ(mode("outside") & 07777, 0644u);
  EXPECT_TRUE(S_ISLNK(mode("link")));
  EXPECT_FALSE(exists("missing"));
}

TEST_F(CopyTest, CopyFileFailures) {
  mkdir("dir");
  write("file", "x");
  ASSERT_EQ(symlink(p("dir").c_str(), p("dirlink").c_str()), 0);
  // Refused from its stat alone, before any open: a blocking open for reading would wait for a
  // writer.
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
  // The first four cases fail before the destination is created. The last fails in creating it,
  // because CopyFile, unlike CopyDir, makes no parent directories.
  for (const Case& c : cases) {
    base::Error err = CopyFile(p(c.source), p(c.dest), env);
    EXPECT_EQ(err.text(), c.error) << c.source;
    EXPECT_FALSE(exists(c.dest)) << c.source;
  }
}

TEST_F(CopyTest, CopyFileReturnsTheCopyError) {
  write("src", "abc");
  // Fails the content copy only, which comes after the destination has been created, so the error
  // takes the path that adds source and destination to the Env's reason.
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
  // Compared as text further down: the copy must keep the target as written, not resolve it.
  ASSERT_EQ(symlink("../target", p("src/relative").c_str()), 0);
  ASSERT_EQ(symlink(p("src/sub").c_str(), p("src/dirlink").c_str()), 0);

  // umask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = umask(0);
  umask(mask);

  ASSERT_TRUE(CopyDir(p("src"), p("dst"), env).ok());
  EXPECT_EQ(read("dst/a.txt"), "A");
  EXPECT_EQ(read("dst/sub/b.txt"), "B");
  EXPECT_EQ(mode("dst/a.txt") & 07777, 0600u) << "file modes kept, never widened";
  EXPECT_EQ(mode("dst/sub/b.txt") & 07777, 0755u);
  EXPECT_TRUE(S_ISDIR(mode("dst/sub/empty")));
  // Directories are made subject to the umask, whereas files get their mode set explicitly: under
  // umask 027 a 0755 file stays 0755, but a 0755 directory becomes 0750.
  EXPECT_EQ(mode("dst/sub") & 0777, 0750u & ~mask);
  // Links are copied as links, whatever they lead to, and never followed.
  for (const auto& [link, target] : {std::pair<std::string, std::string>{"link", p("target")},
                                     {"relative", "../target"},
                                     {"dirlink", p("src/sub")}}) {
    EXPECT_TRUE(S_ISLNK(mode("dst/" + link))) << link;
    // readlink adds no terminator; the zeroed buffer and the byte held back supply one.
    char buf[4096] = {};
    EXPECT_EQ(readlink(p("dst/" + link).c_str(), buf, sizeof buf - 1), static_cast<ssize_t>(target.size()));
    EXPECT_EQ(std::string(buf), target) << link;
  }
}

// Whatever stands where the copy is to go (an earlier copy, or what another user put there first) is
// refused and left as it was; nothing is written through it.
TEST_F(CopyTest, CopyDirRefusesADestinationThatIsThere) {
  mkdir("src");
  write("src/file", "new");
  mkdir("outside");
  write("outside/file", "outside");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a directory", [&](const std::string& d) { mkdir(d); }},
      {"a file", [&](const std::string& d) { write(d, "planted"); }},
      {"a link to a directory",
       [&](const std::string& d) { ASSERT_EQ(symlink(p("outside").c_str(), p(d).c_str()), 0); }},
      {"a dangling link",
       [&](const std::string& d) { ASSERT_EQ(symlink(p("nowhere").c_str(), p(d).c_str()), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own destination, numbered in table order, so "dst1" below is the planted
    // file.
    const std::string dst = "dst" + std::to_string(n++);
    c.plant(dst);
    EXPECT_EQ(CopyDir(p("src"), p(dst), env).text(),
              "copy " + p("src") + " to " + p(dst) +
                  ": the destination already exists (the copy writes only what it creates)")
        << c.name;
    EXPECT_EQ(read("outside/file"), "outside") << c.name;
    EXPECT_FALSE(exists("outside/src")) << c.name;
    EXPECT_FALSE(exists("nowhere")) << c.name;
  }
  EXPECT_EQ(read("dst1"), "planted");
}

// No set-user-ID, set-group-ID or sticky bit is carried over, nor taken from the directory the copy is
// made in (a set-group-ID directory hands its bit down to a new directory).
TEST_F(CopyTest, CopyDirDropsSetIDAndStickyBits) {
  const mode_t mask = umask(0);
  umask(mask);
  mkdir("src");
  static const struct {
    const char* name;
    bool dir;
    mode_t mode;
  } cases[] = {
      {"setuid", false, 04755}, {"setgid", false, 02750},    {"sticky", false, 01644},
      {"all", false, 07700},    {"setgid-dir", true, 02755}, {"sticky-dir", true, 01777},
  };
  for (const auto& c : cases) {
    if (c.dir) {
      mkdir(std::string("src/") + c.name);
    } else {
      write(std::string("src/") + c.name, c.name);
    }
    // Set last, since the umask trims modes at creation and writing to a file can clear its set-ID
    // bits.
    ASSERT_EQ(::chmod(p(std::string("src/") + c.name).c_str(), c.mode), 0) << c.name;
  }
  mkdir("shared");
  ASSERT_EQ(::chmod(p("shared").c_str(), 02775), 0);

  for (const char* dest : {"dst", "shared/dst"}) {
    ASSERT_TRUE(CopyDir(p("src"), p(dest), env).ok()) << dest;
    EXPECT_EQ(mode(dest) & 07000, 0u) << dest;
    for (const auto& c : cases) {
      const std::string copy = std::string(dest) + "/" + c.name;
      // With umask 022, sticky-dir goes from 01777 to 0777 and then 0755, while the file setuid
      // goes from 04755 to 0755 with no umask applied.
      EXPECT_EQ(mode(copy) & 07777, c.dir ? c.mode & 0777 & ~mask : c.mode & 0777) << copy;
    }
  }
  EXPECT_EQ(read("dst/setuid"), "setuid");
  EXPECT_EQ(mode("src/setuid") & 07777, 04755u) << "the source as it was";
}

// A directory its owner may not write into is copied with its entries, and gets its mode back.
TEST_F(CopyTest, CopyDirOfAReadOnlyDirectory) {
  mkdir("src");
  mkdir("src/ro");
  write("src/ro/f", "F");
  // Only after the entry is written, as 0555 would keep an ordinary owner from adding it.
  ASSERT_EQ(chmod(p("src/ro").c_str(), 0555), 0);
  ASSERT_TRUE(CopyDir(p("src"), p("dst"), env).ok());
  EXPECT_EQ(read("dst/ro/f"), "F");
  // While its entry is made the copy has 0555 | 0700 = 0755; TreeCopy's destructor sets 0555 again
  // when CopyDir returns.
  EXPECT_EQ(mode("dst/ro") & 07777, 0555u);
  // Entries can be unlinked only from a writable directory, so both get write permission back
  // before the temporary directory is removed.
  ASSERT_EQ(chmod(p("src/ro").c_str(), 0755), 0);
  ASSERT_EQ(chmod(p("dst/ro").c_str(), 0755), 0);
}

TEST_F(CopyTest, CopyDirOfARegularFileCopiesItToTheDestinationPath) {
  write("one", "1");
  // The walk's only visit has the relative path ".", so the new file takes its name from the
  // destination path.
  ASSERT_TRUE(CopyDir(p("one"), p("copy"), env).ok());
  EXPECT_EQ(read("copy"), "1");
}

TEST_F(CopyTest, CopyDirStopsAtTheFirstFailure) {
  mkdir("src");
  write("src/a", "A");
  ASSERT_EQ(mkfifo(p("src/b").c_str(), 0600), 0);
  write("src/c", "C");

  // Relies on the walk's byte order: a is copied, b fails, c is not reached.
  EXPECT_EQ(CopyDir(p("src"), p("dst"), env).text(), p("src/b") + " is not a regular file");
  EXPECT_EQ(read("dst/a"), "A") << "what was copied before stays";
  EXPECT_FALSE(exists("dst/c")) << "nothing after the failure";

  // The check for copying into itself lets a missing source pass, so the message comes from the
  // walk's lstat.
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
  // For src/new/deeper, neither of the last two elements exists, so the check climbs to src, finds
  // the source's inode there and reports "inside" because it had to climb. The alias matches at
  // once, as stat follows it.
  for (const Case& c : cases) {
    EXPECT_EQ(CopyDir(p("src"), c.dest, env).text(), "copy " + p("src") + " to " + c.dest + ": " + c.error)
        << c.dest;
    EXPECT_EQ(read("src/f"), "content") << c.dest;
    EXPECT_FALSE(exists("src/new")) << c.dest;
    EXPECT_FALSE(exists("src/sub/f")) << c.dest;
  }
  EXPECT_TRUE(CopyDir(p("src/sub"), p("src/copy"), env).ok()) << "beside the source is fine";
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
        // Cuts the root and its slash, and marks directories with a trailing slash.
        seen.push_back(path.substr(root.size() + 1) + (info && S_ISDIR(info->st_mode) ? "/" : ""));
        return base::Error();
      });
  EXPECT_TRUE(err.ok());
  // "B" (0x42) sorts before "a" (0x61). A directory comes before its entries, which TreeCopy needs
  // to have the parent open, and the link t/c is listed but not entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"t/", "t/B", "t/a", "t/b/", "t/b/x", "t/c"}));
}

}  // namespace
}  // namespace kit::sdk
