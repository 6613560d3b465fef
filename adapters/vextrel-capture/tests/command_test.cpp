/*
 * Runs real shell scripts and programs through Command on the process's default Env and checks how
 * a run ends and what reaches the writers. The fixture writes scripts into a temporary directory,
 * gives each stream its own LogWriter and collects the lines in out and err, which a test compares
 * along with the returned RunFailure. Environment variables and signal dispositions belong to the
 * whole test process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "adapters/vextrel-capture/tool_process.h"
#include "testsupport/process.h"

namespace vextrel {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Real child processes, started through the real Env, their output recorded line by line per stream.
class CommandTest : public ::testing::Test {
 protected:
  // A shell script in the test's directory.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = tmp.file(name);
    kit::testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), mode);
    return path;
  }

  // Runs the tool, waiting as `timing` says, and flushes both writers, as the driver does.
  RunFailure run(const std::string& name, const Lines& args = {}, const RunTiming& timing = {}) {
    out.clear(), err.clear();
    kit::log::LogWriter outW([this](std::string l) { record(out, std::move(l)); });
    kit::log::LogWriter errW([this](std::string l) { record(err, std::move(l)); });
    RunFailure f = Command(kit::base::Env::Default(), outW, errW, name, args, timing).Run();
    // The flush hands over a last line that came without a line feed; without it "last" would be
    // missing from the lists, which are read right after.
    errW.Flush();
    outW.Flush();
    return f;
  }
  void record(Lines& lines, std::string l) {
    if (onLine) onLine(l);
    lines.push_back(std::move(l));
  }

  kit::testsupport::TempDir tmp;
  // Initialised from tmp, so it has to stay declared after it.
  const std::string dir = tmp.path();
  Lines out, err;  // each touched only under its writer's lock, then by the test thread
  std::function<void(const std::string&)> onLine;
};

TEST_F(CommandTest, EndsOfTheTool) {
  struct Case {
    std::string name, body;
    mode_t mode;
    std::string error;
    std::optional<int> exitCode;
  } cases[] = {
      {"ok", "exit 0", 0755, "", std::nullopt},
      {"three", "exit 3", 0755, "exit status 3", 3},
      {"killed", "kill -KILL $$", 0755, "the Vextrel tool was killed by signal 9 (Killed)", -1},
      {"noexec", "exit 0", 0644, "start " + dir + "/noexec: permission denied", std::nullopt},
  };
  for (const Case& c : cases) {
    RunFailure f = run(script(c.name, c.body, c.mode));
    EXPECT_EQ(f.err.text(), c.error) << c.name;
    EXPECT_EQ(f.exitCode, c.exitCode) << c.name;
  }
  for (std::string missing : {"/no/such/tool", "no-such-vextrel-tool"}) {
    RunFailure f = run(missing);
    EXPECT_EQ(f.err.text(), "start " + missing + ": no such file or directory");
    EXPECT_FALSE(f.exitCode);
  }
}

TEST_F(CommandTest, PathLookupArgumentsInputAndEnvironment) {
  ASSERT_EQ(setenv("VX_COMMAND_TEST", "from the parent", 1), 0);
  // With sh -c the first argument after the script is $0. The two blanks in "one  two" survive
  // only if the arguments are passed on as they are, and cat would hang on an input that stays
  // open.
  RunFailure f = run("sh", {"-c", "cat; echo \"$0|$1|$VX_COMMAND_TEST\"", "zero", "one  two"});
  unsetenv("VX_COMMAND_TEST");
  EXPECT_TRUE(f.err.ok()) << f.err.text();
  EXPECT_EQ(out, (Lines{"zero|one  two|from the parent\n"})) << "cat ends at once on /dev/null";
}

TEST_F(CommandTest, BytesReachTheWritersUnchanged) {
  std::string tool = script("bytes", R"(printf 'a\000b\377\376\r\n' ; printf 'e1\n' >&2 ; printf 'last')");
  ASSERT_TRUE(run(tool).err.ok());
  // The s suffix keeps the length of the literal; without it the text would end at the NUL byte
  // after "a". The flush adds the line feed to "last".
  EXPECT_EQ(out, (Lines{"a\0b\xff\xfe\r\n"s, "last\n"}));
  EXPECT_EQ(err, (Lines{"e1\n"}));
}

TEST_F(CommandTest, FiftyMegabyteLine) {
  // 50 * 1024 * 1024 = 52428800 bytes, and the line feed makes it 52428801.
  std::string tool = script("big", "head -c 52428800 /dev/zero | tr '\\000' a; echo; echo after >&2");
  ASSERT_TRUE(run(tool).err.ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 52428801u);
  EXPECT_EQ(out[0].find_first_not_of('a'), 52428800u);
  EXPECT_EQ(err, (Lines{"after\n"}));
}

TEST_F(CommandTest, AGrandchildHoldingTheStreamsDoesNotHangTheRun) {
  std::string pidFile = dir + "/grandchild.pid";
  // The background sleep inherits both output streams and keeps them open after the shell has
  // exited, so waiting for their end would take the full 60 seconds.
  std::string tool = script("daemon", "sleep 60 & echo $! > " + pidFile + "; echo started; exit 0");
  // The streams are given up after a short quiet (the program's is 3 s).
  RunFailure f = run(tool, {}, RunTiming{.quiet = std::chrono::milliseconds(200)});
  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  in >> grandchild;
  // A pid of 0, left when the file could not be read, would send the signal to the test's own
  // process group.
  if (grandchild > 0) kill(grandchild, SIGKILL);
  EXPECT_TRUE(f.err.ok());
  EXPECT_EQ(out, (Lines{"started\n"}));
}

TEST_F(CommandTest, SignalsAreForwardedToTheTool) {
  struct Case {
    int sig;
    std::string error;
  } cases[] = {{SIGTERM, "the Vextrel tool was killed by signal 15 (Terminated)"},
               {SIGINT, "the Vextrel tool was killed by signal 2 (Interrupt)"},
               {SIGHUP, "the Vextrel tool was killed by signal 1 (Hangup)"}};
  for (const Case& c : cases) {
    // Sent to this process once the tool says it is ready; this process must survive it.
    onLine = [&](const std::string& l) {
      if (l == "ready\n") kill(getpid(), c.sig);
    };
    // exec puts sleep in the shell's own process, so the forwarded signal ends the tool itself and
    // no child is left holding the streams.
    RunFailure f = run(script("sleeper", "echo ready; exec sleep 60"));
    EXPECT_EQ(f.err.text(), c.error);
    EXPECT_EQ(f.exitCode, -1);
  }
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGTERM)) << "the signal mask is restored after the run";
}

TEST_F(CommandTest, TheToolStartsWithNothingBlockedAndIgnoredSignalsStayIgnored) {
  // The tool's blocked and ignored sets, as hexadecimal masks, limited to the signals the run blocks or
  // forwards.
  const unsigned long long ours =
      (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGCHLD - 1));
  std::string tool = script("mask", "grep -E '^Sig(Blk|Ign)' /proc/self/status");
  auto masks = [&] {
    std::vector<unsigned long long> m;
    // The digits after the tab are a mask in which signal n is bit n - 1, so an ignored SIGHUP (1)
    // reads as 1. SigBlk comes before SigIgn in the file, hence the order blocked, ignored.
    for (const std::string& l : out) m.push_back(std::stoull(l.substr(l.find('\t') + 1), nullptr, 16) & ours);
    return m;
  };
  ASSERT_TRUE(run(tool).err.ok());
  EXPECT_EQ(masks(), (std::vector<unsigned long long>{0, 0}));

  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, whereas a handler is reset to the default.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &old);
  RunFailure f = run(tool);
  sigaction(SIGHUP, &old, nullptr);
  ASSERT_TRUE(f.err.ok());
  EXPECT_EQ(masks(), (std::vector<unsigned long long>{0, 1ull << (SIGHUP - 1)}));
}

}  // namespace
}  // namespace vextrel
