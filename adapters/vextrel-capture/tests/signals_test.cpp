// vextrel-capture cancelled as CI hosts do: a signal to its whole process group, SIGKILL, a tool that
// ignores the cancel, and a signal that comes after the tool's exit while its remaining output is read.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using RunResult = kit::testsupport::ProcessResult;
using namespace std::chrono_literals;

class SignalsTest : public testing::Program {
 protected:
  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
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

TEST_F(SignalsTest, TheToolDoesNotOutliveAKilledRun) {
  writeState(
      vextrelState(script("orphan", "echo $$ > " + path("tool.pid") + "; kill -KILL $PPID; exec sleep 60")));
  RunResult r = run({});
  EXPECT_EQ(r.signal, SIGKILL);
  pid_t tool = pidIn("tool.pid");
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(endsWithin(tool, 30s)) << "the tool is still running";
  ::kill(tool, SIGKILL);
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

}  // namespace
}  // namespace vextrel
