// Every way out of a vextrel-capture run cleans up and saves: an output that goes away, a file-size limit,
// cancel signals at each stage (also while the output does not drain), a tool that makes light of the
// cancel; and nothing the tool started outlives the run, even when vextrel-capture is killed outright.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "adapters/vextrel-capture/tests/program.h"
#include "base/os.h"

namespace vextrel {
namespace {

using RunResult = kit::testsupport::ProcessResult;
using namespace std::chrono_literals;

class WaysOutTest : public testing::Program {
 protected:
  // A tool that prints `lines` lines and exits with `code`.
  std::string chatty(int lines, int code = 0) const {
    return script("chatty", "i=0; while [ $i -lt " + std::to_string(lines) +
                                " ]; do echo \"[INFO] line $i of the build\"; i=$((i+1)); done; exit " +
                                std::to_string(code));
  }

  // What is left in the caching directories of the runs (under TMPDIR): nothing, once the token file is
  // removed.
  std::vector<std::string> leftInCacheDirs() const {
    std::vector<std::string> left;
    DIR* d = ::opendir(path("tmp").c_str());
    if (!d) return left;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("kestrum_vextrel_cache", 0) != 0) continue;
      DIR* inner = ::opendir(path("tmp/" + name).c_str());
      while (dirent* f = inner ? ::readdir(inner) : nullptr) {
        if (std::string(f->d_name) != "." && std::string(f->d_name) != "..")
          left.push_back(name + "/" + f->d_name);
      }
      if (inner) ::closedir(inner);
    }
    ::closedir(d);
    return left;
  }
  // The temporary files of a save left beside the state file.
  std::vector<std::string> filesBesideTheState() const {
    std::vector<std::string> files;
    DIR* d = ::opendir(tmp.path().c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name.find(".tmp") != std::string::npos) files.push_back(name);
    }
    if (d) ::closedir(d);
    return files;
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
};

// Standard output closed by its reader (`| head -3`) or before the start, and a file-size limit that the
// state file runs into: the run goes on to its end, removes the token file, and fails.
TEST_F(WaysOutTest, AnOutputOrAFileThatTakesNoMoreFailsTheRunAfterTheCleanUp) {
  writeState(kestrumState(chatty(2000)));
  RunResult r = runPaced({}, {.closedOutput = true});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(endsWith(r.err, " log lines could not be written: write /dev/stdout: broken pipe\n")) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << "one line: " << r.err;
  EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{});
  EXPECT_EQ(readState()["vextrel"]["completed"], true) << "the tool succeeded and the state was saved";

  const std::string before =
      R"({"adapter":{"home":")" + home() + R"("},"vextrel":{"execution":{"path":")" + chatty(5) +
      R"("}},"kestrum":{"accessToken":"tok-SECRET-9f8e7d","serverUrl":"x","test":{"sast":{"streamId":"s"}}}})";
  kit::testsupport::writeFile(statePath(), before);
  r = runInShell("ulimit -f 1; ");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(endsWith(r.out, "write " + statePath() + ": file too large\n")) << r.out;
  EXPECT_EQ(read(statePath()), before) << "the state file as it was";
  EXPECT_EQ(filesBesideTheState(), std::vector<std::string>{}) << "no temporary file left";
  EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{});

  // Started with standard output closed: said so, and nothing else (the state file, a signal
  // descriptor) takes its place.
  writeState(kestrumState(chatty(5)));
  r = runInShell("", " >&-");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(
      endsWith(r.err, " log lines could not be written: write /dev/stdout: standard output is closed\n"))
      << r.err;
  EXPECT_EQ(readState()["vextrel"]["completed"], true) << "the state was saved";
  EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{});
}

// The tool starts with SIGPIPE and SIGXFSZ at their default action, as tools expect (one that writes into
// a closed pipe ends), also when vextrel-capture itself was handed them ignored.
TEST_F(WaysOutTest, TheToolStartsWithTheOutputSignalsAtTheirDefault) {
  writeState(kestrumState(
      script("tool", R"sh(echo "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)")sh")));
  for (std::string handed : {"", "trap '' PIPE XFSZ; "}) {
    RunResult r = runInShell(handed);
    EXPECT_EQ(r.exitCode, 0) << handed << r.out << r.err;
    const std::string mask = valueAfter(r.out, "ignored");
    ASSERT_FALSE(mask.empty()) << handed << r.out;
    const unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << handed << "SIGPIPE: " << mask;
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << handed << "SIGXFSZ: " << mask;
  }
}

// A cancel signal that came before the set-up (here while the state was read) ends the run before the
// tool starts; one that came while the tool ran fails the run whatever the tool made of it.
TEST_F(WaysOutTest, ACancelledRunNeverSucceeds) {
  const std::string started = path("started");
  struct Case {
    const char* name;
    std::string tool;
    int pendingAtStart;  // a signal already pending when vextrel-capture starts
    std::string tail;    // the end of the log
  } cases[] = {
      {"pending at the start", script("marks", "touch " + started), SIGTERM,
       "cancelled by signal: Terminated\n"},
      {"the tool exits 0 on SIGTERM",
       script("exits0", "trap 'echo stopping; exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.05; done"),
       0, "cancelled by signal: Terminated\n"},
      {"the tool exits 3 on SIGINT",
       script("exits3", "trap 'exit 3' INT; kill -INT $PPID; while :; do sleep 0.05; done"), 0,
       "exit status 3\nexit code: 3\ncancelled by signal: Interrupt\n"},
      {"the tool ignores SIGHUP", script("ignores", "trap '' HUP; kill -HUP $PPID; sleep 0.2"), 0,
       "cancelled by signal: Hangup\n"},
  };
  for (const Case& c : cases) {
    ::unlink(started.c_str());
    writeState(kestrumState(c.tool));
    RunResult r;
    if (c.pendingAtStart) {
      // Blocked and pending across exec, as a signal that comes while the program starts.
      std::string outFile = path("out.txt");
      pid_t pid = ::fork();
      if (pid == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, c.pendingAtStart);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        ::kill(::getpid(), c.pendingAtStart);
        int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::setenv("TMPDIR", path("tmp").c_str(), 1);
        ::execl(testing::kProgram.c_str(), testing::kProgram.c_str(), statePath().c_str(), nullptr);
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.out = read(outFile);
    } else {
      r = run({"-debug"});
    }
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out << r.err;
    EXPECT_TRUE(endsWith(r.out, "\n" + c.tail)) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("exit code") != std::string::npos, c.tail.find("exit code") != std::string::npos)
        << c.name << ": only a tool that failed has an exit code line";
    EXPECT_EQ(readState()["vextrel"]["completed"], false) << c.name;
    EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{}) << c.name;
    if (c.pendingAtStart) {
      EXPECT_FALSE(exists(started)) << c.name << ": the tool ran";
      EXPECT_EQ(readState()["kestrum"]["artifacts"]["vextrel"].value("path", ""), "") << c.name << ": set up";
    }
  }
}

// A log collector that stopped reading: the readers wait on the full output. The cancel still ends the
// run, after the grace time or at a second signal: the output is given up, the token file removed, the
// state saved, and the lines that could not be logged are counted.
TEST_F(WaysOutTest, ACancelStillEndsARunWhoseOutputDoesNotDrain) {
  struct Case {
    const char* name;
    const char* timing;
    std::vector<int> signals;
  } cases[] = {
      {"after the grace time", "3000,60000,300", {SIGTERM}},
      {"at a second signal", "3000,60000,600000", {SIGTERM, SIGINT}},
  };
  for (const Case& c : cases) {
    writeState(
        kestrumState(script("floods", "yes '[INFO] a line of the build that goes on' | head -n 1000000")));
    auto stall = [&](pid_t pid, int out) {
      // Once standard output is full, the program's readers wait on it: a second write end of the pipe
      // (opened anew through /proc) shows when it takes no more.
      kit::base::os::FileDesc probe(
          ::open(("/proc/self/fd/" + std::to_string(out)).c_str(), O_WRONLY | O_CLOEXEC));
      for (pollfd p{probe.get(), POLLOUT, 0}; probe && ::poll(&p, 1, 10) != 0;) {
      }
      probe.reset();
      for (int sig : c.signals) ::kill(pid, sig);
    };
    RunResult r = runPaced({}, {.whileRunning = stall, .readAfterExit = true}, {}, c.timing);
    EXPECT_EQ(r.exitCode, 1) << c.name << r.err;
    EXPECT_TRUE(
        endsWith(r.err, " log lines could not be written: write /dev/stdout: the output is not being read\n"))
        << c.name << r.err;
    EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(readState()["kestrum"]["artifacts"]["vextrel"].value("path", "").empty()) << c.name;
  }
}

// Two cancel signals close together (SIGINT, then SIGTERM, as a runner that cancels the job) while the
// tool floods a standard output that is an ordinary file: that output keeps taking writes, so it is never
// given up, and the end of the log, the cancel included, is all there.
TEST_F(WaysOutTest, AnOutputThatTakesWritesIsNeverGivenUp) {
  writeState(kestrumState(script("floods", R"(trap '' INT TERM
(yes '[INFO] a line of the build that goes on' | head -n 3000000) &
kill -INT $PPID; kill -TERM $PPID
wait)")));
  const std::string log = path("log.txt");
  RunResult r = runInShell("", " > " + log);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "") << "lines were lost";
  // The tool's last line, cut short by the kill, may follow: it is relayed at the very end.
  const std::string written = read(log);
  EXPECT_NE(written.find("\ncancelled by signal: Interrupt\n"), std::string::npos)
      << written.substr(written.size() - std::min<std::size_t>(written.size(), 2000));
  EXPECT_EQ(leftInCacheDirs(), std::vector<std::string>{});
}

// The processes of the run are told by what they are, not by numbers alone: with /proc of another pid
// namespace (a container given the host's /proc), whose processes have other numbers, nothing of theirs
// is taken for a leftover of the run.
TEST_F(WaysOutTest, OnlyTheRunsOwnProcessesAreLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no pid namespace can be made";
  kit::testsupport::ProcessResult probe =
      kit::testsupport::runProgram({"/usr/bin/unshare", "--pid", "--fork", "true"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no pid namespace can be made here: " << probe.err;
  writeState(vextrelState(script("ends", "echo built")));
  RunResult r = kit::testsupport::runProgram(
      {"/usr/bin/unshare", "--pid", "--fork", testing::kProgram, statePath()}, {"TMPDIR=" + path("tmp")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nbuilt\n"), std::string::npos) << r.out;
}

// Whatever the tool started is ended with the run: in its process group or out of it (handed to
// vextrel-capture, its subreaper, when its parent ends), also one that ignores SIGTERM; and when
// vextrel-capture is killed outright, the tool's group dies with it.
TEST_F(WaysOutTest, NothingTheToolStartedOutlivesTheRun) {
  const std::string warning =
      "processes started by the tool were still running at the end of the run: they were ended: ";
  struct Case {
    const char* name;
    std::string body;  // writes the pid to watch into left.pid
    int exitCode;
  } cases[] = {
      {"in the group", "sleep 300 & echo $! > " + path("left.pid"), 0},
      {"in the group, ignoring SIGTERM",
       "sh -c 'trap \"\" TERM; echo $$ > " + path("left.pid") + "; exec sleep 300' &", 0},
      {"out of the group", "setsid sh -c 'echo $$ > " + path("left.pid") + "; exec sleep 300' &", 0},
      {"out of the group, below a process that lives on",
       "sh -c 'setsid sh -c \"echo \\$\\$ > " + path("left.pid") + "; exec sleep 300\" & exec sleep 300' &",
       0},
      {"in the group, vextrel-capture killed",
       "sleep 300 & echo $! > " + path("left.pid") + "; kill -KILL $PPID; sleep 300", -1},
  };
  for (const Case& c : cases) {
    ::unlink(path("left.pid").c_str());
    // Waits until the pid is written, so that the run does not end before.
    writeState(vextrelState(
        script("leaves", c.body + "\nwhile [ ! -s " + path("left.pid") + " ]; do sleep 0.05; done")));
    RunResult r = run({}, {}, "200,60000,300");
    pid_t left = pidIn("left.pid");
    ASSERT_GT(left, 0) << c.name << r.out;
    EXPECT_TRUE(endsWithin(left, 30s)) << c.name << ": still running";
    ::kill(left, SIGKILL);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.out << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(count(r.out, warning), 1u) << c.name << r.out;
      EXPECT_NE(r.out.find("pid " + std::to_string(left) + " (sleep 300)"), std::string::npos)
          << c.name << ": each process named: " << r.out;
    }
  }
}

// After the tool's exit, the quiet rule watches both streams as one: a line on standard error, quiet for
// longer than the rule's time, is relayed while standard output is still active.
TEST_F(WaysOutTest, BothStreamsStopTogether) {
  writeState(vextrelState(
      script("two-streams", R"((i=0; while [ $i -lt 25 ]; do echo "out $i"; sleep 0.1; i=$((i+1)); done) &
(sleep 1.6; echo 'late on standard error' >&2) &
echo started)")));
  RunResult r = run({}, {}, "1000,60000,10000");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nlate on standard error\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nout 24\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vextrel
