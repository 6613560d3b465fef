// vextrel-capture with tools that misbehave: one that closes its output early and runs on, ones that
// leave a child holding their output open, and one that writes a gigabyte without a line end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using nlohmann::json;
using RunResult = kit::testsupport::ProcessResult;

class FaultsTest : public testing::Program {};

TEST_F(FaultsTest, ToolClosesItsOutputAndRunsOn) {
  // Both streams reach their end while the tool still runs: the run waits for the tool itself, as its
  // exit status shows.
  writeState(vextrelState(script("closes", "echo before; exec >&- 2>&-; sleep 1; exit 3")));
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 1);
  const std::string tail = "\nbefore\nexit status 3\nexit code: 3\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(readState()["vextrel"]["completed"], false);
}

TEST_F(FaultsTest, AChildOfTheToolHoldingItsOutputDoesNotHoldTheRun) {
  // A child that the tool leaves running holds the streams: the run stops reading once they have been
  // quiet for a while after the tool's exit, or, for a child that never pauses, at the latest a fixed
  // time after it (both shortened here), and says once that such output is no longer relayed. Then the
  // child is ended, as nothing the tool started outlives the run.
  const std::string pidFile = path("child.pid");
  const std::string warnings[] = {
      "processes left running by the tool still hold its output open: what they write is no longer "
      "relayed\n",
      "processes started by the tool were still running at the end of the run: they were ended: pid "};
  struct Case {
    const char* name;
    std::string child;
    const char* timing;  // quiet, limit, grace (milliseconds)
  } cases[] = {
      {"quiet", "exec sleep 600", "300,60000,10000"},
      {"never pausing", "while :; do echo tick; sleep 0.1; done", "60000,1000,10000"},
  };
  for (const Case& c : cases) {
    writeState(vextrelState(script("forks", "(" + c.child + ") & echo $! > " + pidFile + "; echo started")));
    RunResult r = run({}, {}, c.timing);
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0) << c.name;
    EXPECT_NE(::kill(child, 0), 0) << c.name << ": the child outlived the run";
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    EXPECT_NE(r.out.find("\nstarted\n"), std::string::npos) << c.name << r.out;
    for (const std::string& warning : warnings) {
      std::size_t n = 0;
      for (auto at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++n;
      EXPECT_EQ(n, 1u) << c.name << ": " << warning << r.out;
    }
    EXPECT_EQ(readState()["vextrel"]["completed"], true) << c.name;
  }
}

// A build whose helpers leave orphans (test fixtures that start daemons, shells that leave a job behind):
// each is handed to vextrel-capture, its subreaper, and reaped as it ends, so that the zombies do not use
// up the build's process limit. The limit counts the processes of a user, and root has none: the run is
// made as a user of its own (a number no one else uses), with a limit that leaves the build itself
// enough room.
TEST_F(FaultsTest, OrphansDoNotUseUpTheProcessLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no user of its own can be had for the run";
  const uid_t uid = 3000000 + static_cast<uid_t>(::getpid() % 1000000);
  kit::testsupport::ProcessResult probe =
      kit::testsupport::runProgram(kit::testsupport::asUser(uid, uid, {"/bin/true"}));
  if (probe.exitCode != 0) GTEST_SKIP() << "cannot run as uid " << uid << ": " << probe.err;
  writeState(vextrelState(script("orphans", R"(fails=0; i=0
while [ $i -lt 300 ]; do
  ( true & ) 2>/dev/null || fails=$((fails+1))
  i=$((i+1))
done
echo "fork failures: $fails")")));
  ASSERT_EQ(::chown(tmp.path().c_str(), uid, uid), 0);
  for (const char* p : {"tmp", "state.json"}) ASSERT_EQ(::chown(path(p).c_str(), uid, uid), 0);
  RunResult r = kit::testsupport::runProgram(
      kit::testsupport::asUser(uid, uid,
                               {"/usr/bin/prlimit", "--nproc=60:60", "--", testing::kProgram, statePath()}),
      {"TMPDIR=" + path("tmp")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nfork failures: 0\n"), std::string::npos) << r.out;
}

// A gigabyte without a line end completes: the writer holds the line until the tool's streams end, the
// flush hands it over with a line end added, and it is relayed whole. Memory grows with the line, held
// about once: the buffer grows without holding it twice and it is written from where it stands (some
// 1.1 GB in a plain build).
TEST_F(FaultsTest, AGigabyteWithoutALineEndIsRelayedWhole) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "gigabytes under ThreadSanitizer's shadow memory: left to the other builds";
#endif
  constexpr long long kBytes = 1LL << 30;
  const std::string tool = script("big", R"(head -c "$BYTES" /dev/zero | tr '\000' a)");
  // The program's output is counted, not kept: the count of a run with no output from the tool is taken
  // off, which leaves the relayed line and its line end.
  auto outputBytes = [&](long long bytes) {
    writeState(vextrelState(tool));  // each run rewrites the intermediate directory's path
    std::vector<std::string> argv{"/bin/sh", "-c", R"({ "$0" "$@"; echo "exit $?" >&2; } | wc -c)",
                                  testing::kProgram, statePath()};
    RunResult r =
        kit::testsupport::runProgram(argv, {"TMPDIR=" + path("tmp"), "BYTES=" + std::to_string(bytes)});
    EXPECT_EQ(r.err, "exit 0\n") << bytes;
    return std::stoll(r.out);
  };
  const long long none = outputBytes(0);
  EXPECT_EQ(outputBytes(kBytes) - none, kBytes + 1);
  EXPECT_EQ(readState()["vextrel"]["completed"], true);
}

}  // namespace
}  // namespace vextrel
