// vextrel-capture on a machine it shares: the tool found only through absolute PATH entries, no
// descriptor of the host reaching the tool, no core dump of the adapter, the state written back only into
// the file that was read when another user swaps it (and found unwritable before the tool runs), and a
// diagnostic copy that neither follows links nor widens modes nor writes into what another user put in its
// place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using RunResult = kit::testsupport::ProcessResult;

class HardeningTest : public testing::Program {
 protected:
  // Runs the program as the second user on the state file, given `stateMode`, in directories that user
  // may write into (TMPDIR shared as /tmp is).
  RunResult runAsSecondUser(mode_t stateMode) const {
    ::chmod(tmp.path().c_str(), 0777);
    ::chmod(path("tmp").c_str(), 01777);
    ::chmod(statePath().c_str(), stateMode);
    return kit::testsupport::runProgram(kit::testsupport::asSecondUser({testing::kProgram, statePath()}),
                                        {"TMPDIR=" + path("tmp")});
  }

  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
  }
  static uid_t ownerOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_uid;
  }
};

// A tool named without "/" is looked up only in the absolute directories of PATH: an empty or relative
// entry would run what the checkout (the working directory) holds.
TEST_F(HardeningTest, TheToolIsFoundOnlyThroughAbsolutePathEntries) {
  ::mkdir(path("bin").c_str(), 0755);
  ::mkdir(path("abs").c_str(), 0755);
  const std::string marker = path("ran");
  for (const char* dir : {"", "bin/", "abs/"}) {
    kit::testsupport::writeFile(path(std::string(dir) + "vx-tool"),
                                "#!/bin/sh\necho " + std::string(dir) + " >> " + marker + "\n");
    ::chmod(path(std::string(dir) + "vx-tool").c_str(), 0755);
  }
  struct Case {
    std::string path;
    std::string ran;  // which copy ran; empty: none
  } cases[] = {
      {"/usr/bin:/bin:", ""},
      {":/usr/bin:/bin", ""},
      {"/usr/bin::/bin", ""},
      {"bin:/usr/bin", ""},
      {".", ""},
      {"bin:" + path("abs") + ":/usr/bin", "abs/\n"},
  };
  for (const Case& c : cases) {
    ::unlink(marker.c_str());
    writeState(vextrelState("vx-tool"));
    RunResult r = runInShell("cd " + tmp.path() + " && PATH='" + c.path + "' && export PATH; ");
    EXPECT_EQ(read(marker), c.ran) << c.path << r.out;
    if (c.ran.empty()) {
      EXPECT_EQ(r.exitCode, 1) << c.path;
      EXPECT_NE(r.out.find("\nstart vx-tool: no such file or directory (check vextrel.execution.path)\n"),
                std::string::npos)
          << c.path << r.out;
    } else {
      EXPECT_EQ(r.exitCode, 0) << c.path << r.out;
    }
  }
}

// Descriptors the host left open (above 2) do not reach the tool.
TEST_F(HardeningTest, TheToolGetsOnlyTheStandardDescriptors) {
  writeState(vextrelState(script("fds", "ls /proc/self/fd > " + path("fds.txt"))));
  RunResult r = runInShell("exec 7<" + statePath() + " 9>" + path("host.log") + "; ");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // ls itself has its directory open: 0, 1, 2 and that one.
  std::stringstream fds(read(path("fds.txt")));
  std::vector<int> open;
  for (int fd; fds >> fd;) open.push_back(fd);
  ASSERT_EQ(open.size(), 4u) << read(path("fds.txt"));
  EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(read(path("fds.txt")).find("\n7\n"), std::string::npos);
  EXPECT_EQ(read(path("fds.txt")).find("\n9\n"), std::string::npos);
}

// The adapter cannot dump core: run as an ordinary user, its /proc entries belong to root, as the kernel
// makes them for a process that may not be dumped (nor traced by that user).
TEST_F(HardeningTest, TheAdapterCannotDumpCore) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string owner = path("owner.txt");
  writeState(vextrelState(script("owner", "stat -c %u /proc/$PPID/status > " + owner)));
  RunResult r = runAsSecondUser(0666);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(read(owner), "0\n") << "the adapter's /proc entries are its user's: it may be dumped";
}

// Another user who may write into the state file's directory swaps the state file for a link during the
// run: the state (and the password in it) is never written into their file or through their link, and
// the run fails naming the path.
TEST_F(HardeningTest, AStateFileSwappedDuringTheRunIsNotWritten) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(tmp.path().c_str(), 0711);
  ::mkdir(path("shared").c_str(), 0777);  // writable by everyone, without the sticky bit
  ::chmod(path("shared").c_str(), 0777);
  const std::string state = path("shared/state.json"), theirs = path("shared/theirs.json"),
                    precious = path("precious");
  kit::testsupport::writeFile(precious, "root's own");
  ::chmod(precious.c_str(), 0600);
  struct Case {
    const char* name;
    std::string target;  // what their link leads to
  } cases[] = {{"a file of theirs", theirs}, {"a file of root's", precious}};
  for (const Case& c : cases) {
    ::unlink(state.c_str());
    ::unlink(theirs.c_str());
    kit::testsupport::writeFile(theirs, "theirs");
    ::chown(theirs.c_str(), kit::testsupport::secondUserId(), kit::testsupport::secondUserGroup());
    ::chmod(theirs.c_str(), 0644);
    // The tool (as the adapter's child, here root) has the other user do the swap.
    const std::string swap = kit::testsupport::asSecondUserCommand("sh -c 'rm -f " + state + " && ln -s " +
                                                                   c.target + " " + state + "'");
    kit::testsupport::writeFile(state, vextrelState(script("swaps", swap)).dump());
    RunResult r = kit::testsupport::runProgram({testing::kProgram, state}, {"TMPDIR=" + path("tmp")});
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out << r.err;
    const std::string tail = "\nsave " + state + ": not the file the state was read from\n";
    EXPECT_TRUE(r.out.size() >= tail.size() && r.out.substr(r.out.size() - tail.size()) == tail)
        << c.name << r.out;
    EXPECT_EQ(read(theirs), "theirs") << c.name;
    EXPECT_EQ(ownerOf(theirs), kit::testsupport::secondUserId()) << c.name;
    EXPECT_EQ(read(precious), "root's own") << c.name;
    EXPECT_EQ(modeOf(precious) & 0777, 0600u) << c.name;
  }
}

// The diagnostic copy comes after the token file is removed, copies links as links and keeps file modes.
TEST_F(HardeningTest, TheDiagnosticCopyFollowsNoLinkAndWidensNoMode) {
  // The tool gets "capture --dir <idir>": $3 is the intermediate directory.
  std::string tool = script("links", R"(mkdir -p "$3" && cd "$3" &&
ln -s "$VEXTREL_CACHE_API_TOKEN_FILE" token && ln -s /etc/shadow shadow &&
echo secret > private && chmod 600 private && echo plain > plain && chmod 640 plain)");
  nlohmann::json s = kestrumState(tool);
  s["vextrel"]["idir"] = {{"path", path("cap")}};
  s["travine"] = {{"diagnostics", true}};
  writeState(s);
  RunResult r = run({"-debug"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string copy = home() + "/idir/";
  EXPECT_TRUE(S_ISLNK(modeOf(copy + "token")));
  EXPECT_TRUE(S_ISLNK(modeOf(copy + "shadow")));
  EXPECT_NE(::access((copy + "token").c_str(), F_OK), 0)
      << "the token file is gone, and its link leads nowhere";
  EXPECT_EQ(modeOf(copy + "private") & 0777, 0600u);
  EXPECT_EQ(modeOf(copy + "plain") & 0777, 0640u);
  EXPECT_TRUE(S_ISREG(modeOf(copy + "plain")));
  EXPECT_EQ(read(copy + "plain"), "plain\n");
  EXPECT_EQ(r.out.find("error occurred while copying"), std::string::npos) << r.out;
}

// With the home in a directory that others may write, another user who puts something where the copy is
// to go first (a file they can read, a link to their own directory) receives nothing: the copy is refused
// with a warning naming the path, and the run still succeeds.
TEST_F(HardeningTest, WhatAnotherUserPutsInTheCopysPlaceReceivesNothing) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(tmp.path().c_str(), 0711);
  ::mkdir(home().c_str(), 01777);  // a shared directory, as /tmp
  ::chmod(home().c_str(), 01777);
  const std::string dest = home() + "/idir", theirs = home() + "/theirs";
  std::string tool =
      script("writes", R"(mkdir -p "$3" && echo secret > "$3/private" && chmod 600 "$3/private")");
  struct Case {
    const char* name;
    std::string plant;  // run as the other user
  } cases[] = {
      {"a file of theirs", "echo planted > " + dest + " && chmod 644 " + dest},
      {"a directory of theirs", "mkdir -m 777 " + dest},
      {"a link to a directory of theirs", "mkdir -m 777 " + theirs + " && ln -s " + theirs + " " + dest},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system(("rm -rf " + dest + " " + theirs).c_str()), 0);
    ASSERT_EQ(std::system(kit::testsupport::asSecondUserCommand("sh -c '" + c.plant + "'").c_str()), 0)
        << c.name;
    nlohmann::json s = kestrumState(tool);
    s["vextrel"]["idir"] = {{"path", path("cap")}};
    s["travine"] = {{"diagnostics", true}};
    writeState(s);
    RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
    EXPECT_NE(r.out.find("error occurred while copying idir inside " + home() + ": copy " + path("cap/idir") +
                         " to " + dest +
                         ": the destination already exists (the copy writes only what it creates)\n"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_EQ(ownerOf(dest), kit::testsupport::secondUserId()) << c.name;
    for (const std::string& p : {dest + "/private", theirs + "/private"}) {
      EXPECT_NE(::access(p.c_str(), F_OK), 0) << c.name << ": " << p;
    }
  }
}

// A state file that cannot be written back is found at the start: the run fails then, naming the path
// and the reason, the tool never starts, and the file is left as it was.
TEST_F(HardeningTest, AStateFileThatCannotBeWrittenBackFailsAtTheStart) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string ran = path("ran");
  writeState(vextrelState(script("marks", "touch " + ran)));
  const std::string before = read(statePath());
  RunResult r = runAsSecondUser(0644);  // root's file, which the other user may read only
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "the state file cannot be written back: open " + statePath() + ": permission denied\n");
  EXPECT_FALSE(exists(ran)) << "the tool ran";
  EXPECT_EQ(read(statePath()), before);
}

}  // namespace
}  // namespace vextrel
