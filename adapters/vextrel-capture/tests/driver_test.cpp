// The capture driver on a fake outside world: the workflow choice, every way out, a cancel at each step,
// the diagnostic copy and the clean-up. The tool's run is the real one; the tool is a program the fake
// scripts.
#include "adapters/vextrel-capture/driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "adapters/vextrel-capture/tests/capture_fixture.h"
#include "log/log.h"
#include "testsupport/process.h"

namespace vextrel {
namespace {

using Lines = std::vector<std::string>;
using kit::base::ErrorCode;
using kit::testsupport::FakeEnv;

// What the error of a state that configures no workflow adds after the keys it names.
const std::string kNeeds =
    " (the Vextrel workflow needs vextrel.connect.url, vextrel.connect.user.name and "
    "vextrel.connect.user.password; the Kestrum workflow one of kestrum.serverUrl, kestrum.accessToken and "
    "kestrum.test.sast.streamId)";

const std::string kBoth =
    ", Vextrel Connect by vextrel.connect.url, vextrel.connect.user.name and vextrel.connect.user.password; "
    "keep the keys of one workflow";

// The cases fix the rule of choice: one Kestrum key other than the test id is enough for Kestrum,
// Vextrel needs all three of its keys, and a state that meets both is refused rather than settled
// by precedence. A missing-keys error names just the keys that are empty, so a state with user and
// URL but no password is told of the password alone.
TEST(WorkflowChoice, Table) {
  struct Case {
    const char* name;
    std::string serverURL, token, streamID, testID, user, password, url;
    std::string want;  // the workflow's name, or the error
  } cases[] = {
      {"connect", "", "", "", "", "u", "p", "https://c", "Vextrel"},
      {"connect without password", "", "", "", "", "u", "", "https://c",
       "missing required fields: vextrel.connect.user.password is empty or not given" + kNeeds},
      {"nothing", "", "", "", "", "", "", "",
       "missing required fields: vextrel.connect.url, vextrel.connect.user.name and "
       "vextrel.connect.user.password are empty or not given" +
           kNeeds},
      {"token only", "", "tok", "", "", "", "", "", "Kestrum"},
      {"server only", "https://k", "", "", "", "", "", "", "Kestrum"},
      {"stream id only", "", "", "sid", "", "", "", "", "Kestrum"},
      {"test id does not count", "", "", "", "tid", "u", "p", "https://c", "Vextrel"},
      {"both", "https://k", "", "", "", "u", "p", "https://c",
       "kestrum and Vextrel Connect cannot both be configured: Kestrum by kestrum.serverUrl" + kBoth},
      {"both, two Kestrum keys", "", "tok", "sid", "", "u", "p", "https://c",
       "kestrum and Vextrel Connect cannot both be configured: Kestrum by kestrum.accessToken and "
       "kestrum.test.sast.streamId" +
           kBoth},
  };
  for (const Case& c : cases) {
    State s;
    s.Kestrum.ServerURL = c.serverURL;
    s.Kestrum.AccessToken = c.token;
    // The braces fill StreamId first and ID second, in the order sastInfo declares them; swapped,
    // the test id would pick Kestrum.
    s.Kestrum.Test.SAST = {c.streamID, c.testID};
    s.Vextrel.Connect.User = {c.user, c.password};
    s.Vextrel.Connect.URL = c.url;
    FakeEnv env;
    RunState run;
    auto wf = getCurrentWorkflow(s, env, run);
    EXPECT_EQ(wf.ok() ? (*wf)->Name() : wf.error().text(), c.want) << c.name;
  }
}

// A Vextrel workflow run whose intermediate directory the fake file system holds. Each operation of the
// fake may fail as `failures` says (by "<operation> <what>"), a cancel signal comes at the step
// `cancelAt`, and the clean-up's start is logged ("clean-up ran") and counted.
class DriverTest : public testing::CaptureTest {
 protected:
  // The base's SetUp comes first, as it installs the captured logger and the signal watch. The
  // hook set here takes the single env.before slot, so a call of failOn in a DriverTest would
  // replace it, and with it the cancel, the clean-up count and the failures map.
  void SetUp() override {
    CaptureTest::SetUp();
    state.Vextrel.Execution.Path = "/opt/vextrel/bin/vextrel tool";
    state.Vextrel.Idir.Path = "/work/cap";
    state.Adapter.Home = "/run/ad";
    state.Vextrel.Connect.URL = "https://c";
    state.Vextrel.Connect.User = {"u", "password-1"};
    state.Vextrel.Connect.Stream.Name = "main";
    env.putDir("/work/cap/idir");
    env.before = [this](std::string_view op, const std::string& what) {
      const std::string step = stepOf(op, what);
      if (step == "clean-up") {
        // Counted and logged before the failure is looked up, so a clean-up whose first unsetenv
        // fails still counts, and its "clean-up ran" line precedes the driver's error line.
        ++cleanUps;
        kit::log::Info("clean-up ran");
      }
      // An operation that starts no step has an empty name; without the check for it, an empty
      // cancelAt would match and cancel the run at once. The signal comes before the operation
      // goes on, and does not make the hook fail it; only an entry in failures does.
      if (!step.empty() && step == cancelAt) env.cancel(SIGTERM);
      // The key joins operation and subject with one blank, as in "unsetenv VEXTREL_CACHE_URL"; an
      // operation without an entry gets the empty error, which lets it go ahead.
      auto failure = failures.find(std::string(op) + " " + what);
      return failure == failures.end() ? kit::base::Error() : failure->second;
    };
  }

  // The driver's step that an operation starts: the environment (the first variable), the arguments (the
  // report directory, with environment.scan.pull), the tool's run, the clean-up (its first variable, as
  // no token file was written) and the diagnostic copy (its look at the source).
  static std::string stepOf(std::string_view op, const std::string& what) {
    if (op == "setenv" && what == kConnectUserVar) return "env";
    if (op == "mkdirtemp") return "args";
    if (op == "start") return "run";
    if (op == "unsetenv" && what == kCacheURLVar) return "clean-up";
    if (op == "stat" && what == "/work/cap/idir") return "copy";
    return "";
  }

  // Forgets what an earlier case of a table did and watches the cancel signals afresh.
  void nextCase() {
    // The fake's files and the run flags are kept, so a table that changes them has to reset them
    // itself, as DiagnosticCopy and CleanUp do.
    logger.Reset();
    env.done.clear();
    env.started.clear();
    env.vars.clear();
    env.program = {};
    failures.clear();
    cancelAt.clear();
    cleanUps = 0;
    // A signal noted in an earlier case would otherwise still count as a cancel and end the next
    // one early.
    env.stopWatchingCancelSignals();
    ASSERT_TRUE(env.watchCancelSignals().ok());
  }

  int count(const std::string& line) const {
    Lines l = logs();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }

  // The starting point of the cases, copied by the tables before use because a run writes
  // Completed into the state it is given.
  State state;
  std::map<std::string, kit::base::Error> failures;
  std::string cancelAt;
  int cleanUps = 0;
  const RunTiming timing{};
};

TEST_F(DriverTest, EveryWayOut) {
  const std::string command =
      "[unknown] INFO: command: /opt/vextrel/bin/vextrel tool scan --dir /work/cap/idir -o "
      "analyze.location=connect -o commit.connect.url=https://c -o commit.connect.stream=main";
  const kit::base::Error cleanUpRefused =
      kit::base::Error::New(ErrorCode::kPermission, "unsetenv VEXTREL_CACHE_URL: refused");
  struct Case {
    const char* name;
    std::function<void(State&)> change = [](State&) {};
    std::map<std::string, kit::base::Error> failures = {};
    FakeEnv::Program tool = {};
    int want = 0;
    Lines logs = {};
    bool completed = false;
  } cases[] = {
      {.name = "no tool path",
       .change = [](State& s) { s.Vextrel.Execution.Path.clear(); },
       .want = 1,
       .logs = {"[unknown] ERROR: mandatory data required to perform Vextrel Capture is missing: "
                "vextrel.execution.path is empty or not given"}},
      {.name = "no workflow",
       .change = [](State& s) { s.Vextrel.Connect.User = {}; },
       .want = 1,
       .logs = {"[unknown] ERROR: Failed to get workflow: missing required fields: vextrel.connect.user.name "
                "and vextrel.connect.user.password are empty or not given" +
                kNeeds}},
      {.name = "env error",
       .failures = {{"setenv VEXTREL_CLI_CONNECT_USERNAME",
                     kit::base::Error::New(ErrorCode::kPermission,
                                           "setenv VEXTREL_CLI_CONNECT_USERNAME: refused")}},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel",
                "[unknown] ERROR: Failed to set env: setenv VEXTREL_CLI_CONNECT_USERNAME: refused",
                "[unknown] INFO: clean-up ran"}},
      {.name = "args error, clean-up fails too",
       .change = [](State& s) { s.Vextrel.Connect.Stream.Name.clear(); },
       .failures = {{"unsetenv VEXTREL_CACHE_URL", cleanUpRefused}},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel",
                "[unknown] ERROR: Failed to get args: the resource \"vextrel.connect.stream.name\" cannot be "
                "empty when running Vextrel Connect Workflow",
                "[unknown] INFO: clean-up ran",
                "[unknown] ERROR: failed to perform cleanup unsetenv VEXTREL_CACHE_URL: refused"}},
      {.name = "tool exits 3",
       .tool = {.exitCode = 3},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel", command, "[unknown] ERROR: exit status 3",
                "[unknown] ERROR: exit code: 3", "[unknown] INFO: clean-up ran"}},
      {.name = "tool killed",
       .tool = {.killedBy = SIGKILL},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel", command,
                "[unknown] ERROR: the Vextrel tool was killed by signal 9 (Killed)",
                "[unknown] ERROR: exit code: -1", "[unknown] INFO: clean-up ran"}},
      {.name = "tool does not start",
       .tool = {.startError = ENOENT},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel", command,
                "[unknown] ERROR: start /opt/vextrel/bin/vextrel tool: no such file or directory (check "
                "vextrel.execution.path)",
                "[unknown] INFO: clean-up ran"}},
      {.name = "success",
       .want = 0,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel", command, "[unknown] INFO: clean-up ran"},
       .completed = true},
      {.name = "success, clean-up fails",
       .failures = {{"unsetenv VEXTREL_CACHE_URL", cleanUpRefused}},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Vextrel", command, "[unknown] INFO: clean-up ran",
                "[unknown] ERROR: failed to perform cleanup unsetenv VEXTREL_CACHE_URL: refused"},
       .completed = true},
  };
  for (const Case& c : cases) {
    nextCase();
    State s = state;
    c.change(s);
    failures = c.failures;
    env.program = c.tool;

    EXPECT_EQ(vextrelCapture(s, {env}, timing), c.want) << c.name;
    // Comparing the whole list fixes the order and rules out extra lines: the failed step's error
    // comes before the clean-up, and an error of the clean-up comes last, beside the first one
    // rather than instead of it.
    EXPECT_EQ(logs(), c.logs) << c.name;
    // Completed tells of the tool alone: it is true once the tool has ended well and stays so when
    // the clean-up then fails and the run returns 1.
    EXPECT_EQ(s.Vextrel.Completed, c.completed) << c.name;
    // Derived from the changed state: without a tool path or a user name the driver stops before
    // the environment step, so there is nothing to clean up and a count of 0 is expected.
    const bool envReached = !s.Vextrel.Execution.Path.empty() && !s.Vextrel.Connect.User.Name.empty();
    EXPECT_EQ(cleanUps, envReached ? 1 : 0) << c.name
                                            << ": the clean-up runs once on every way out after the "
                                               "environment";
    // The tool is reached only after the environment and the arguments were made: a refused setenv
    // or an empty stream name stops before it. The fake keeps no entry in started for a program
    // that fails to start, so the ENOENT case expects 0 although the command was logged.
    const bool argsMade = envReached && c.failures.count("setenv VEXTREL_CLI_CONNECT_USERNAME") == 0 &&
                          !s.Vextrel.Connect.Stream.Name.empty();
    EXPECT_EQ(env.started.size(), argsMade && c.tool.startError == 0 ? 1u : 0u) << c.name;
  }
}

// A cancel signal ends the step at hand: what comes after it is skipped, but the clean-up, and the run
// fails, saying so once (during the tool's run, its run reports it and the driver does not say it again).
TEST_F(DriverTest, ACancelEndsTheStepAtHand) {
  // A cancel during the run finds the tool started but keeps it from completing; a cancel at the
  // clean-up or the copy leaves Completed true though the run fails.
  struct Case {
    const char* step;
    bool started;
    bool completed;
    bool copyStopped;  // the diagnostic copy began and stopped before its first entry
  } cases[] = {
      {"env", false, false, false},    {"args", false, false, false}, {"run", true, false, false},
      {"clean-up", true, true, false}, {"copy", true, true, true},
  };
  // Both switches are needed for the table to reach its steps: stepOf knows the arguments by the
  // report directory, made with Pull, and the copy by its look at the source, taken with
  // Diagnostics.
  state.Travine.Diagnostics = true;
  state.Environment.Scan.Pull = true;
  const std::string copyStopped =
      "[unknown] WARNING: error occurred while copying idir inside /run/ad: cancelled by signal: Terminated";
  for (const Case& c : cases) {
    nextCase();
    cancelAt = c.step;
    env.program.untilSignalled = c.step == std::string("run");  // the tool is still running then
    State s = state;
    EXPECT_EQ(vextrelCapture(s, {env}, timing), 1) << c.step;
    // The copy's warning ends in the same words behind another prefix; count compares whole lines,
    // so this still counts the driver's error line alone.
    EXPECT_EQ(count("[unknown] ERROR: cancelled by signal: Terminated"), 1) << c.step;
    EXPECT_EQ(cleanUps, 1) << c.step;
    EXPECT_EQ(env.started.size(), c.started ? 1u : 0u) << c.step;
    EXPECT_EQ(s.Vextrel.Completed, c.completed) << c.step;
    EXPECT_EQ(count(copyStopped), c.copyStopped ? 1 : 0) << c.step;
    EXPECT_EQ(env.doneOf("mkdir"), Lines{}) << c.step << ": nothing was copied";
  }
}

// The real copy, on the real file system, stops before its next entry once a cancel signal came.
TEST(CopyDir, StopsOnACancel) {
  kit::base::Env& env = kit::base::Env::Default();
  kit::testsupport::TempDir tmp;
  ::mkdir(tmp.file("src").c_str(), 0755);
  kit::testsupport::writeFile(tmp.file("src/f"), "f");
  // The watch has to stand before the signal is sent: under its default action SIGTERM would end
  // the test program.
  ASSERT_TRUE(env.watchCancelSignals().ok());
  ::kill(::getpid(), SIGTERM);
  kit::base::Error err = copyDir(tmp.file("src"), tmp.file("dst"), env);
  // Ends the watch, after which the earlier signal no longer counts and the second copy can
  // succeed.
  env.stopWatchingCancelSignals();
  EXPECT_EQ(err.text(), "cancelled by signal: Terminated");
  EXPECT_EQ(err.code(), ErrorCode::kCancelled);
  // Not even the target directory may exist, so the cancel has to be noticed before anything is
  // made.
  EXPECT_NE(::access(tmp.file("dst").c_str(), F_OK), 0);
  EXPECT_TRUE(copyDir(tmp.file("src"), tmp.file("dst"), env).ok()) << "without a cancel";
  EXPECT_EQ(kit::testsupport::readFile(tmp.file("dst/f")), "f");
}

TEST_F(DriverTest, UnterminatedLastLinesAreRelayedAfterTheCleanUpStandardErrorFirst) {
  // Just "[INFO] first" ends in a line feed and is relayed during the run; the two tails wait in
  // their writers until these are flushed at the end.
  env.program = {.out = "[INFO] first\nout tail", .err = "err tail"};
  ASSERT_EQ(vextrelCapture(state, {env}, timing), 0);
  Lines l = logs();
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(Lines(l.end() - 4, l.end()), (Lines{"[unknown] INFO: first", "[unknown] INFO: clean-up ran",
                                                "[unknown] INFO: err tail", "[unknown] INFO: out tail"}));
}

// The copy reads the fake's intermediate directory and writes into the fake's home.
TEST_F(DriverTest, DiagnosticCopy) {
  const std::string home = "/run/ad";
  struct Case {
    const char* name;
    std::string idir;  // vextrel.idir.path
    bool diagnostics;
    bool sourceThere;
    bool copied;
    std::string warning;
  } cases[] = {
      {"no idir from the state", "", true, true, false, ""},
      {"diagnostics off", "/work/cap", false, true, false, ""},
      {"copied", "/work/cap", true, true, true, ""},
      {"copy fails", "/work/cap", true, false, false,
       "[unknown] WARNING: error occurred while copying idir inside " + home +
           ": lstat /work/cap/idir: no such file or directory"},
  };
  for (const Case& c : cases) {
    nextCase();
    env.files.erase(home + "/idir");
    // nextCase keeps the files, so the source put by the fixture or an earlier case is removed
    // here; otherwise the case whose copy fails would find it.
    env.files.erase("/work/cap/idir");
    if (c.sourceThere) env.putDir("/work/cap/idir");
    State s = state;
    s.Adapter.Home = home;
    s.Vextrel.Idir.Path = c.idir;
    s.Travine.Diagnostics = c.diagnostics;

    // A failed copy is no failure of the run: it gives a warning and the result stays 0.
    EXPECT_EQ(vextrelCapture(s, {env}, timing), 0) << c.name;
    auto copy = env.stat(home + "/idir");
    EXPECT_EQ(copy.ok() && S_ISDIR(copy->st_mode), c.copied) << c.name;
    Lines l = logs();
    EXPECT_EQ(std::count_if(l.begin(), l.end(),
                            [](const std::string& line) {
                              return line.find("error occurred while copying") != std::string::npos;
                            }),
              c.warning.empty() ? 0 : 1)
        << c.name;
    if (!c.warning.empty()) {
      EXPECT_EQ(count(c.warning), 1) << c.name;
    }
  }
}

// The cases fix the order of cleanUp: token file variable, token file, cache URL, cache key, with
// a stop at the first failure. When the removal is refused, for example, just the first variable
// has been unset and the other two stay. A token file variable that the run did not set is left
// alone, and so is the file it names.
TEST_F(DriverTest, CleanUp) {
  struct Case {
    const char* name;
    bool setByRun;
    std::string fail;  // "<operation> <what>" that fails
    bool fileGone;
    std::string error;
    Lines unset, removed;
  } cases[] = {
      {"after caching",
       true,
       "",
       false,
       "",
       {"VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL", "VEXTREL_CACHE_KEY"},
       {"/c/.authKey"}},
      {"inherited token file variable is left alone",
       false,
       "",
       false,
       "",
       {"VEXTREL_CACHE_URL", "VEXTREL_CACHE_KEY"},
       {}},
      {"token file already gone (counted as removed)",
       true,
       "",
       true,
       "",
       {"VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL", "VEXTREL_CACHE_KEY"},
       {"/c/.authKey"}},
      {"unset fails",
       true,
       "unsetenv VEXTREL_CACHE_API_TOKEN_FILE",
       false,
       "unsetenv VEXTREL_CACHE_API_TOKEN_FILE: refused",
       {},
       {}},
      {"remove fails",
       true,
       "remove /c/.authKey",
       false,
       "remove /c/.authKey: refused",
       {"VEXTREL_CACHE_API_TOKEN_FILE"},
       {}},
      {"cache key unset fails",
       false,
       "unsetenv VEXTREL_CACHE_KEY",
       false,
       "unsetenv VEXTREL_CACHE_KEY: refused",
       {"VEXTREL_CACHE_URL"},
       {}},
  };
  for (const Case& c : cases) {
    nextCase();
    // All three variables are present in every case, so the flag alone decides whether the token
    // file is dealt with.
    env.vars = {{"VEXTREL_CACHE_API_TOKEN_FILE", "/c/.authKey"},
                {"VEXTREL_CACHE_URL", "u"},
                {"VEXTREL_CACHE_KEY", "k"}};
    env.files.erase("/c/.authKey");
    if (!c.fileGone) env.putFile("/c/.authKey", "tok", 0600);
    if (!c.fail.empty())
      failures[c.fail] = kit::base::Error::New(ErrorCode::kPermission, c.fail + ": refused");
    // Set in each case, since run outlives nextCase.
    run.tokenFileSetByRun = c.setByRun;

    EXPECT_EQ(cleanUp(env, run).text(), c.error) << c.name;
    // doneOf lists the operations that went through: a refused unsetenv is absent, while the
    // removal of a file already gone is listed.
    EXPECT_EQ(env.doneOf("unsetenv"), c.unset) << c.name;
    EXPECT_EQ(env.doneOf("remove"), c.removed) << c.name;
  }
}

}  // namespace
}  // namespace vextrel
