// vextrel-capture cancelled as CI hosts do: a signal to its whole process group, SIGKILL, a tool that
// ignores the cancel, and a signal that comes after the tool's exit while its remaining output is read.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using RunResult = kit::testsupport::ProcessResult;
using namespace std::chrono_literals;

class SignalsTest : public testing::Program {
 protected:
  // Whether `condition` holds within `bound`; polled.
  template <typename Condition>
  static bool within(std::chrono::seconds bound, Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + bound; !condition();
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
  }
  static bool gone(const std::string& p, std::chrono::seconds bound) {
    return within(bound, [&] { return !exists(p); });
  }
};

TEST_F(SignalsTest, ASignalToTheWholeGroupReachesTheToolOnce) {
  // The tool sends SIGINT to the group of vextrel-capture (as Ctrl-C or a host that signals the group)
  // and counts what reaches it: a second one would come while it waits.
  writeState(vextrelState(script("counts", R"(count=)" + path("count") + R"(
trap 'echo INT >> "$count"' INT
kill -s INT -- -$(cut -d' ' -f5 /proc/$PPID/stat)
i=0; while [ ! -s "$count" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
sleep 1)")));
  RunResult r = runPaced({}, {.ownGroup = true});
  EXPECT_EQ(read(path("count")), "INT\n") << r.out;
  EXPECT_EQ(r.signal, 0) << "vextrel-capture itself outlives the signal";
}

// vextrel-capture killed outright (an OOM kill, a runner's hard kill) while a build child that left the
// tool's session runs: its supervisor ends every process of the run and removes the token file and its
// directory.
TEST_F(SignalsTest, AKilledRunLeavesNothingBehind) {
  writeState(kestrumState(script("killed", "echo $$ > " + path("tool.pid") + R"(
setsid sh -c 'echo $$ > )" + path("grandchild.pid") +
                                               R"(; exec sleep 300' &
while [ ! -s )" + path("grandchild.pid") + R"( ]; do sleep 0.01; done
echo "$VEXTREL_CACHE_API_TOKEN_FILE" > )" + path("token.path") +
                                               R"(
kill -KILL $PPID; exec sleep 300)")));
  RunResult r = run({});
  EXPECT_EQ(r.signal, SIGKILL);
  for (const char* file : {"tool.pid", "grandchild.pid"}) {
    pid_t pid = pidIn(file);
    ASSERT_GT(pid, 0) << file;
    EXPECT_TRUE(endsWithin(pid, 30s)) << file << ": still running";
    ::kill(pid, SIGKILL);
  }
  std::string tokenFile = read(path("token.path"));
  ASSERT_FALSE(tokenFile.empty());
  tokenFile.pop_back();
  const std::string tokenDir = tokenFile.substr(0, tokenFile.rfind('/'));
  EXPECT_TRUE(gone(tokenFile, 30s)) << tokenFile;
  EXPECT_TRUE(gone(tokenDir, 30s)) << tokenDir;
}

TEST_F(SignalsTest, AToolThatIgnoresTheCancelIsKilledAfterTheGraceTime) {
  writeState(kestrumState(script(
      "stubborn", "echo $$ > " + path("tool.pid") + "; trap '' TERM; kill -TERM $PPID; exec sleep 60")));
  RunResult r = run({"-debug"}, {}, "3000,60000,500");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(
      contains(r.out, "the tool has not exited 0.5s after the signal: killing it and what it started\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nthe Vextrel tool was killed by signal 9 (Killed)\nexit code: -1\n"))
      << r.out;
  EXPECT_TRUE(endsWithin(pidIn("tool.pid"), 30s));
  const std::string tokenFile = valueAfter(r.out, "VEXTREL_CACHE_API_TOKEN_FILE");
  ASSERT_FALSE(tokenFile.empty()) << r.out;
  EXPECT_FALSE(exists(tokenFile)) << "cleaned up";
  EXPECT_FALSE(readState()["kestrum"]["artifacts"]["vextrel"].value("path", "").empty())
      << "state written back";
}

TEST_F(SignalsTest, ASignalAfterTheToolsExitIsNotSwallowed) {
  // The tool exits 0 and leaves a child holding its output; the child writes a last line and sends
  // SIGTERM to vextrel-capture once the tool is gone, while its output is still read.
  writeState(kestrumState(script("leaves-child", R"(tool=$$ vc=$PPID
(while kill -0 $tool 2>/dev/null; do sleep 0.05; done; echo late line; kill -TERM $vc; exec sleep 60) &
echo $! > )" + path("child.pid") + R"(
echo started)")));
  RunResult r = run({"-debug"});
  ::kill(pidIn("child.pid"), SIGKILL);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nlate line\n")) << "what was readable is relayed: " << r.out;
  EXPECT_TRUE(contains(r.out, "\ncancelled by signal: Terminated after the tool exited\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "exit code")) << r.out;
  const std::string tokenFile = valueAfter(r.out, "VEXTREL_CACHE_API_TOKEN_FILE");
  ASSERT_FALSE(tokenFile.empty()) << r.out;
  EXPECT_FALSE(exists(tokenFile)) << "cleaned up";
  EXPECT_EQ(readState()["vextrel"]["completed"], false);
  EXPECT_FALSE(readState()["kestrum"]["artifacts"]["vextrel"].value("path", "").empty())
      << "state written back";
}

// The cancel sequences of CI runners against a tool that ignores SIGINT and SIGTERM. GitHub Actions
// sends SIGINT, then SIGTERM 7.5 s later and SIGKILL 2.5 s after that: the token file is gone at the
// first signal, while the tool still runs, and the second one kills the tool at once. docker stop sends
// SIGTERM, then SIGKILL 10 s later: the tool is killed after the grace time (5 s; 300 ms here). Either way
// vextrel-capture ends by itself, before any SIGKILL: the state saved, "cancelled" logged, exit 1.
TEST_F(SignalsTest, RunnersCancelSequencesEndTheRunInTheirBudget) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // the second one only once the token file is gone
    const char* timing;
    std::string warning;
  } cases[] = {
      {"GitHub Actions",
       {SIGINT, SIGTERM},
       "3000,60000,600000",
       "a second signal came: killing the tool and what it started"},
      {"docker stop",
       {SIGTERM},
       "3000,60000,300",
       "the tool has not exited 0.3s after the signal: killing it and what it started"},
  };
  for (const Case& c : cases) {
    for (const char* f : {"tool.pid", "token.path"}) ::unlink(path(f).c_str());
    writeState(kestrumState(script("stubborn", "trap '' INT TERM; echo $$ > " + path("tool.pid") +
                                                   "; echo \"$VEXTREL_CACHE_API_TOKEN_FILE\" > " +
                                                   path("token.path") + "; while :; do sleep 0.05; done")));
    std::string tokenFile;
    bool goneWhileRunning = false;
    auto cancel = [&](pid_t vc, int) {
      ASSERT_TRUE(within(30s, [&] { return pidIn("tool.pid") > 0 && read(path("token.path")).size() > 1; }));
      tokenFile = read(path("token.path"));
      tokenFile.pop_back();
      ::kill(vc, c.signals[0]);
      goneWhileRunning = gone(tokenFile, 30s) && ::kill(pidIn("tool.pid"), 0) == 0;
      for (std::size_t i = 1; i < c.signals.size(); ++i) ::kill(vc, c.signals[i]);
    };
    RunResult r = runPaced({"-debug"}, {.whileRunning = cancel, .killAfter = 60s}, {}, c.timing);
    EXPECT_EQ(r.signal, 0) << c.name << ": not ended by itself";
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out << r.err;
    EXPECT_TRUE(goneWhileRunning) << c.name << ": the token file outlived the signal";
    EXPECT_FALSE(exists(tokenFile)) << c.name;
    EXPECT_TRUE(contains(r.out, "\n" + c.warning + "\n")) << c.name << r.out;
    EXPECT_TRUE(contains(r.out, "\ncancelled by signal: " + std::string(::strsignal(c.signals[0])) + "\n"))
        << c.name << r.out;
    EXPECT_FALSE(readState()["kestrum"]["artifacts"]["vextrel"].value("path", "").empty())
        << c.name << ": state written back";
    EXPECT_TRUE(endsWithin(pidIn("tool.pid"), 30s)) << c.name;
  }
}

// A tool group stopped from outside (SIGSTOP) is continued when the cancel is forwarded, so that it
// takes the signal and stops its build itself, before any kill.
TEST_F(SignalsTest, AStoppedToolIsContinuedToTakeTheCancel) {
  writeState(vextrelState(script("stops", R"sh(tool=$$ vc=$PPID
trap 'echo took the signal; exit 0' TERM
(while [ "$(cut -d' ' -f3 /proc/$tool/stat)" != T ]; do sleep 0.01; done; kill -TERM $vc) &
kill -STOP $tool
wait)sh")));
  RunResult r = run({}, {}, "3000,60000,600000");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\ntook the signal\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\ncancelled by signal: Terminated\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "kill")) << r.out;
}

}  // namespace
}  // namespace vextrel
