#include "adapters/vextrel-capture/driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "adapters/vextrel-capture/tests/fake_ops.h"
#include "sdk/signals.h"
#include "testsupport/process.h"

namespace vextrel {
namespace {

using Lines = std::vector<std::string>;

TEST(WorkflowChoice, Table) {
  struct Case {
    const char* name;
    std::string serverURL, token, streamID, testID, user, password, url;
    std::string want;  // the workflow's name, or the error
  } cases[] = {
      {"connect", "", "", "", "", "u", "p", "https://c", "Vextrel"},
      {"connect without password", "", "", "", "", "u", "", "https://c", "missing required fields"},
      {"nothing", "", "", "", "", "", "", "", "missing required fields"},
      {"token only", "", "tok", "", "", "", "", "", "Kestrum"},
      {"server only", "https://k", "", "", "", "", "", "", "Kestrum"},
      {"stream id only", "", "", "sid", "", "", "", "", "Kestrum"},
      {"test id does not count", "", "", "", "tid", "u", "p", "https://c", "Vextrel"},
      {"both", "https://k", "", "", "", "u", "p", "https://c",
       "kestrum and Vextrel Connect cannot both be configured"},
  };
  for (const Case& c : cases) {
    State s;
    s.Kestrum.ServerURL = c.serverURL;
    s.Kestrum.AccessToken = c.token;
    s.Kestrum.Test.SAST = {c.streamID, c.testID};
    s.Vextrel.Connect.User = {c.user, c.password};
    s.Vextrel.Connect.URL = c.url;
    CaptureOps ops;
    auto wf = getCurrentWorkflow(s, ops);
    EXPECT_EQ(wf.ok() ? (*wf)->Name() : wf.error().text(), c.want) << c.name;
  }
}

// A workflow whose two steps give prepared results, telling `step` as each runs.
struct FakeWorkflow : WorkFlow {
  kit::base::Error envErr;
  kit::base::Result<std::vector<std::string>> args =
      std::vector<std::string>{"scan", "-o", "a b", "--", "make"};
  std::function<void(const std::string&)> step = [](const std::string&) {};
  kit::base::Result<std::vector<std::string>> ConnectArgs() override {
    step("args");
    return args;
  }
  kit::base::Error ConnectEnv() override {
    step("env");
    return envErr;
  }
  std::string Name() const override { return "Fake"; }
};

// A tool that writes prepared bytes to the writers and ends as told.
struct FakeRunner : runner {
  kit::log::LogWriter& out;
  kit::log::LogWriter& err;
  std::string outBytes, errBytes;
  RunFailure end;
  FakeRunner(kit::log::LogWriter& o, kit::log::LogWriter& e, std::string ob, std::string eb, RunFailure f)
      : out(o), err(e), outBytes(std::move(ob)), errBytes(std::move(eb)), end(std::move(f)) {}
  std::function<void(const std::string&)> step = [](const std::string&) {};
  RunFailure Run() override {
    step("run");
    out.Write(outBytes);
    err.Write(errBytes);
    return end;
  }
};

class DriverTest : public testing::FakeOps {
 protected:
  void SetUp() override {
    FakeOps::SetUp();
    state.Vextrel.Execution.Path = "/opt/vextrel/bin/vextrel tool";
    state.Vextrel.Idir.Path = "/work/cap/idir";
    state.Adapter.Home = "/run/ad";
    ops.currentWorkflow = [this](State&, CaptureOps&) -> kit::base::Result<std::unique_ptr<WorkFlow>> {
      if (!workflowErr.ok()) return workflowErr;
      return std::unique_ptr<WorkFlow>(std::make_unique<FakeWorkflow>(workflow));
    };
    ops.newCommand = [this](kit::log::LogWriter& o, kit::log::LogWriter& e, const std::string& name,
                            const std::vector<std::string>& args) -> std::unique_ptr<runner> {
      started.push_back(name);
      startedArgs = args;
      auto r = std::make_unique<FakeRunner>(o, e, toolOut, toolErr, toolEnd);
      r->step = step;
      return r;
    };
    ops.cleanUpFunc = [this](CaptureOps&) -> kit::base::Error {
      step("clean-up");
      ++cleanUps;
      kit::log::Info("clean-up ran");
      return cleanUpErr;
    };
    ops.copyDir = [this](const std::string& src, const std::string& dst) -> kit::base::Error {
      step("copy");
      copies.push_back(src + " -> " + dst + (cleanUps ? "" : " before the clean-up"));
      return copyErr;
    };
    workflow.step = step;
  }

  // Sends SIGTERM to this process when the step `cancelAt` runs.
  std::string cancelAt;
  std::function<void(const std::string&)> step = [this](const std::string& s) {
    if (s == cancelAt) ::kill(::getpid(), SIGTERM);
  };

  State state;
  kit::base::Error workflowErr;
  FakeWorkflow workflow;
  std::string toolOut, toolErr;
  RunFailure toolEnd;
  kit::base::Error cleanUpErr, copyErr;
  int cleanUps = 0;
  Lines started, startedArgs, copies;
};

TEST_F(DriverTest, EveryWayOut) {
  const std::string command = "[unknown] INFO: command: /opt/vextrel/bin/vextrel tool scan -o a b -- make";
  struct Case {
    const char* name;
    bool noPath = false;
    kit::base::Error workflowErr = {}, envErr = {}, argsErr = {};
    RunFailure end = {};
    kit::base::Error cleanUpErr = {};
    int want = 0;
    Lines logs = {};
    bool completed = false;
  } cases[] = {
      {.name = "no tool path",
       .noPath = true,
       .want = 1,
       .logs = {"[unknown] ERROR: mandatory data required to perform Vextrel Capture is missing"}},
      {.name = "no workflow",
       .workflowErr = kit::base::Error::New(kit::base::ErrorCode::kInvalid, "missing required fields"),
       .want = 1,
       .logs = {"[unknown] ERROR: Failed to get workflow: missing required fields"}},
      {.name = "env error",
       .envErr = kit::base::Error::New(kit::base::ErrorCode::kPermission, "setenv X: refused"),
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake",
                "[unknown] ERROR: Failed to set env: setenv X: refused", "[unknown] INFO: clean-up ran"}},
      {.name = "args error, clean-up fails too",
       .argsErr = kit::base::Error::New(kit::base::ErrorCode::kInvalid, "no stream"),
       .cleanUpErr = kit::base::Error::New(kit::base::ErrorCode::kNotFound,
                                           "remove /t/.authKey: no such file or directory"),
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake", "[unknown] ERROR: Failed to get args: no stream",
                "[unknown] INFO: clean-up ran",
                "[unknown] ERROR: failed to perform cleanup remove /t/.authKey: no such file or directory"}},
      {.name = "tool exits 3",
       .end = {kit::base::Error::New(kit::base::ErrorCode::kUnknown, "exit status 3"), 3},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake", command, "[unknown] ERROR: exit status 3",
                "[unknown] ERROR: exit code: 3", "[unknown] INFO: clean-up ran"}},
      {.name = "tool killed",
       .end = {kit::base::Error::New(kit::base::ErrorCode::kUnknown, "signal: Killed"), -1},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake", command, "[unknown] ERROR: signal: Killed",
                "[unknown] ERROR: exit code: -1", "[unknown] INFO: clean-up ran"}},
      {.name = "tool does not start",
       .end = {kit::base::Error::New(kit::base::ErrorCode::kNotFound, "start /x: no such file or directory"),
               std::nullopt},
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake", command,
                "[unknown] ERROR: start /x: no such file or directory", "[unknown] INFO: clean-up ran"}},
      {.name = "success",
       .want = 0,
       .logs = {"[unknown] INFO: Identified workflow: Fake", command, "[unknown] INFO: clean-up ran"},
       .completed = true},
      {.name = "success, clean-up fails",
       .cleanUpErr =
           kit::base::Error::New(kit::base::ErrorCode::kPermission, "unsetenv VEXTREL_CACHE_URL: refused"),
       .want = 1,
       .logs = {"[unknown] INFO: Identified workflow: Fake", command, "[unknown] INFO: clean-up ran",
                "[unknown] ERROR: failed to perform cleanup unsetenv VEXTREL_CACHE_URL: refused"},
       .completed = true},
  };
  for (const Case& c : cases) {
    logger.Reset();
    cleanUps = 0;
    started.clear();
    State s = state;
    if (c.noPath) s.Vextrel.Execution.Path.clear();
    workflowErr = c.workflowErr;
    workflow.envErr = c.envErr;
    workflow.args = !c.argsErr.ok() ? kit::base::Result<std::vector<std::string>>(c.argsErr)
                                    : kit::base::Result<std::vector<std::string>>(
                                          std::vector<std::string>{"scan", "-o", "a b", "--", "make"});
    toolEnd = c.end;
    cleanUpErr = c.cleanUpErr;

    EXPECT_EQ(vextrelCapture(s, ops), c.want) << c.name;
    EXPECT_EQ(logs(), c.logs) << c.name;
    EXPECT_EQ(s.Vextrel.Completed, c.completed) << c.name;
    const bool envReached = !c.noPath && c.workflowErr.ok();
    EXPECT_EQ(cleanUps, envReached ? 1 : 0) << c.name
                                            << ": the clean-up runs once on every way out after the "
                                               "environment";
    EXPECT_EQ(started.size(), (envReached && c.envErr.ok() && c.argsErr.ok()) ? 1u : 0u) << c.name;
  }
}

// A cancel signal ends the step at hand: what comes after it is skipped, but the clean-up, and the run
// fails.
TEST_F(DriverTest, ACancelEndsTheStepAtHand) {
  struct Case {
    const char* step;
    bool started;
    bool completed;
    std::size_t copies;
  } cases[] = {
      {"env", false, false, 0},    {"args", false, false, 0}, {"run", true, false, 0},
      {"clean-up", true, true, 0}, {"copy", true, true, 1},
  };
  ops.idirPathSetByUser = true;
  state.Travine.Diagnostics = true;
  for (const Case& c : cases) {
    ASSERT_TRUE(kit::sdk::WatchCancelSignals().ok());
    logger.Reset();
    cleanUps = 0;
    started.clear();
    copies.clear();
    cancelAt = c.step;
    State s = state;
    EXPECT_EQ(vextrelCapture(s, ops), 1) << c.step;
    kit::sdk::StopWatchingCancelSignals();
    Lines l = logs();
    EXPECT_EQ(std::count(l.begin(), l.end(), "[unknown] ERROR: cancelled by signal: Terminated"), 1)
        << c.step;
    EXPECT_EQ(cleanUps, 1) << c.step;
    EXPECT_EQ(started.size(), c.started ? 1u : 0u) << c.step;
    EXPECT_EQ(s.Vextrel.Completed, c.completed) << c.step;
    EXPECT_EQ(copies.size(), c.copies) << c.step;
  }
}

// A run that the tool's command reports as cancelled (its code) says so once: the driver does not say it
// again for the same signal.
TEST_F(DriverTest, ACancelTheToolReportsIsSaidOnce) {
  ASSERT_TRUE(kit::sdk::WatchCancelSignals().ok());
  cancelAt = "run";
  toolEnd = {kit::base::Error::New(kit::base::ErrorCode::kCancelled, "cancelled by signal: Terminated"), {}};
  State s = state;
  EXPECT_EQ(vextrelCapture(s, ops), 1);
  kit::sdk::StopWatchingCancelSignals();
  Lines l = logs();
  EXPECT_EQ(std::count(l.begin(), l.end(), "[unknown] ERROR: cancelled by signal: Terminated"), 1);
  EXPECT_FALSE(s.Vextrel.Completed);
}

// The real copy stops before its next entry once a cancel signal came.
TEST(DefaultCopy, StopsOnACancel) {
  kit::testsupport::TempDir tmp;
  ::mkdir(tmp.file("src").c_str(), 0755);
  kit::testsupport::writeFile(tmp.file("src/f"), "f");
  CaptureOps ops;
  ASSERT_TRUE(kit::sdk::WatchCancelSignals().ok());
  ::kill(::getpid(), SIGTERM);
  kit::base::Error err = ops.copyDir(tmp.file("src"), tmp.file("dst"));
  kit::sdk::StopWatchingCancelSignals();
  EXPECT_EQ(err.text(), "cancelled by signal: Terminated");
  EXPECT_EQ(err.code(), kit::base::ErrorCode::kCancelled);
  EXPECT_NE(::access(tmp.file("dst").c_str(), F_OK), 0);
  EXPECT_TRUE(ops.copyDir(tmp.file("src"), tmp.file("dst")).ok()) << "without a cancel";
  EXPECT_EQ(kit::testsupport::readFile(tmp.file("dst/f")), "f");
}

TEST_F(DriverTest, UnterminatedLastLinesAreRelayedAfterTheCleanUpStandardErrorFirst) {
  toolOut = "[INFO] first\nout tail";
  toolErr = "err tail";
  ASSERT_EQ(vextrelCapture(state, ops), 0);
  Lines l = logs();
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(Lines(l.end() - 4, l.end()), (Lines{"[unknown] INFO: first", "[unknown] INFO: clean-up ran",
                                                "[unknown] INFO: err tail", "[unknown] INFO: out tail"}));
}

TEST_F(DriverTest, DiagnosticCopy) {
  struct Case {
    const char* name;
    bool setByUser, diagnostics;
    kit::base::Error copyErr;
    Lines copies;
    std::string debugLine;
  } cases[] = {
      {"no idir from the state", false, true, {}, {}, ""},
      {"diagnostics off", true, false, {}, {}, ""},
      {"copied", true, true, {}, {"/work/cap/idir -> /run/ad/idir"}, ""},
      {"copy fails",
       true,
       true,
       kit::base::Error::New(kit::base::ErrorCode::kNotFound,
                             "lstat /work/cap/idir: no such file or directory"),
       {"/work/cap/idir -> /run/ad/idir"},
       "[unknown] WARNING: error occurred while copying idir inside /run/ad: lstat /work/cap/idir: no such "
       "file or directory"},
  };
  for (const Case& c : cases) {
    logger.Reset();
    copies.clear();
    ops.idirPathSetByUser = c.setByUser;
    state.Travine.Diagnostics = c.diagnostics;
    copyErr = c.copyErr;

    EXPECT_EQ(vextrelCapture(state, ops), 0) << c.name;
    EXPECT_EQ(copies, c.copies) << c.name;
    Lines l = logs();
    EXPECT_EQ(std::count(l.begin(), l.end(), c.debugLine), c.debugLine.empty() ? 0 : 1) << c.name;
  }
}

TEST_F(DriverTest, CleanUp) {
  struct Case {
    const char* name;
    bool setByRun;
    std::string failUnset;
    bool fileGone;
    std::string error;
    Lines unset, removed;
    std::string failRemove = "";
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
      {"token file already gone (the remove op counts it as removed)",
       true,
       "",
       true,
       "",
       {"VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL", "VEXTREL_CACHE_KEY"},
       {"/c/.authKey"}},
      {"unset fails",
       true,
       "VEXTREL_CACHE_API_TOKEN_FILE",
       false,
       "unsetenv VEXTREL_CACHE_API_TOKEN_FILE: refused",
       {},
       {}},
      {"remove fails",
       true,
       "",
       false,
       "remove /c/.authKey: permission denied",
       {"VEXTREL_CACHE_API_TOKEN_FILE"},
       {"/c/.authKey"},
       "/c/.authKey"},
      {"cache key unset fails",
       false,
       "VEXTREL_CACHE_KEY",
       false,
       "unsetenv VEXTREL_CACHE_KEY: refused",
       {"VEXTREL_CACHE_URL"},
       {}},
  };
  for (const Case& c : cases) {
    unset.clear(), removed.clear(), files.clear();
    env = {{"VEXTREL_CACHE_API_TOKEN_FILE", "/c/.authKey"},
           {"VEXTREL_CACHE_URL", "u"},
           {"VEXTREL_CACHE_KEY", "k"}};
    if (!c.fileGone) files["/c/.authKey"] = {"tok", 0600};
    ops.tokenFileSetByRun = c.setByRun;
    failUnsetEnv = c.failUnset;
    failRemove = c.failRemove;

    EXPECT_EQ(cleanUp(ops).text(), c.error) << c.name;
    EXPECT_EQ(unset, c.unset) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
  }
}

}  // namespace
}  // namespace vextrel
