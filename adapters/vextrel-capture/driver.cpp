// The entry and the adapter function of Vextrel Capture, its workflow choice, clean-up and diagnostic copy.
#include "adapters/vextrel-capture/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/vextrel-capture/relay.h"
#include "adapters/vextrel-capture/secret_mask.h"
#include "base/os.h"
#include "base/output.h"
#include "base/path.h"
#include "log/log.h"
#include "sdk/adapter.h"
#include "sdk/copy.h"

namespace vextrel {
namespace {

namespace log = kit::log;

// The secrets of the run that are long enough to be told apart from ordinary words: a shorter one would
// turn every ordinary word it matches into "***", which makes the log unreadable and shows the secret.
// A secret of several lines may reach the log a line at a time (the tool's lines are relayed one by
// one): each of its lines is a secret of its own too.
std::vector<std::string> secretsOf(const State& s) {
  std::vector<std::string> secrets;
  auto add = [&](std::string_view v) {
    if (v.size() >= kLeastMaskedSecret) secrets.emplace_back(v);
  };
  for (const std::string* v : {&s.Vextrel.Connect.User.Password, &s.Kestrum.AccessToken}) {
    add(*v);
    if (v->find('\n') == std::string::npos) continue;
    for (std::string_view rest = *v; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      add(line);
    }
  }
  return secrets;
}

bool holdsNul(std::string_view v) { return v.find('\0') != std::string_view::npos; }

// A value with a NUL byte would reach the tool cut short at it, so that another program or argument than
// the one logged would run: the start fails instead, naming the state key the value came from (never the
// value).
kit::base::Error nulOnCommandLine(const State& s, const std::vector<std::string>& args) {
  const std::string& tool = s.Vextrel.Execution.Path;
  if (holdsNul(tool))
    return kit::base::Error::New(kit::base::ErrorCode::kInvalid,
                                 "start: vextrel.execution.path holds a NUL byte");
  auto bad = std::find_if(args.begin(), args.end(), [](const std::string& a) { return holdsNul(a); });
  if (bad == args.end()) return {};
  // The state values the arguments are made of; the home before the intermediate directory made from it.
  std::vector<std::pair<std::string_view, std::string_view>> sources = {
      {"project.directory", s.Project.Directory},
      {"adapter.home", s.Adapter.Home},
      {"vextrel.idir.path", s.Vextrel.Idir.Path},
      {"vextrel.connect.url", s.Vextrel.Connect.URL},
      {"vextrel.connect.stream.name", s.Vextrel.Connect.Stream.Name}};
  for (const std::string& word : s.Vextrel.Build.Command) sources.emplace_back("vextrel.build.command", word);
  for (auto [key, value] : sources) {
    if (holdsNul(value) && bad->find(value) != std::string::npos) {
      return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "start {}: {} holds a NUL byte", tool, key);
    }
  }
  return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "start {}: argument {} holds a NUL byte", tool,
                           bad - args.begin() + 1);
}

// After a start failure that says the program is not there or may not be run: where its path came from.
std::string toolPathHint(const RunFailure& f) {
  kit::base::ErrorCode code = f.err.code();
  if (f.exitCode || (code != kit::base::ErrorCode::kNotFound && code != kit::base::ErrorCode::kPermission))
    return "";
  return " (check vextrel.execution.path)";
}

// The clean-up on a way out that has already failed: a failure is logged, the result stays 1.
void cleanUpAfterFailure(kit::base::Env& env, RunState& run) {
  if (kit::base::Error err = cleanUp(env, run); !err.ok())
    log::Errorf("failed to perform cleanup {}", err.text());
}

// Whether a cancel signal (SIGINT, SIGTERM, SIGHUP) came; says so once, the first time it is seen.
class CancelNotice {
 public:
  explicit CancelNotice(kit::base::Env& env) : env_(env) {}
  bool operator()() {
    int sig = env_.cancelledBy();
    if (sig == 0) return false;
    if (!said_) log::Errorf("cancelled by signal: {}", ::strsignal(sig));
    said_ = true;
    return true;
  }
  // The run's failure already said it.
  void said() { said_ = true; }

 private:
  kit::base::Env& env_;
  bool said_ = false;
};

// Hands every call to the Env it wraps; its walk stops before the next entry once a cancel signal has come.
class CancellableWalk final : public kit::base::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  kit::base::Error filepathWalk(const std::string& root, const kit::base::WalkFunc& fn) override {
    return target().filepathWalk(
        root, [&](const std::string& path, const struct ::stat* info, const kit::base::Error& err) {
          if (int sig = target().cancelledBy())
            return kit::base::Errorf(kit::base::ErrorCode::kCancelled, "cancelled by signal: {}",
                                     ::strsignal(sig));
          return fn(path, info, err);
        });
  }
};

// The steps before the tool starts: the tool path checked, the workflow chosen and named, its
// environment set and its arguments built, and the command line logged. Each failure is logged, and the
// clean-up runs on a failure once the environment was touched; a cancel signal ends the step at hand.
// Gives the tool's arguments, or none when the run fails.
std::optional<std::vector<std::string>> prepare(State& stateData, kit::base::Env& env, RunState& run,
                                                CancelNotice& cancelled) {
  const std::string& tool = stateData.Vextrel.Execution.Path;
  if (tool.empty()) {
    log::Errorf("mandatory data required to perform Vextrel Capture is missing: {}",
                emptyKeys({{"vextrel.execution.path", tool}}));
    return std::nullopt;
  }
  auto workflow = getCurrentWorkflow(stateData, env, run);
  if (!workflow.ok()) {
    log::Errorf("Failed to get workflow: {}", workflow.error().text());
    return std::nullopt;
  }
  WorkFlow& wf = **workflow;
  log::Infof("Identified workflow: {}", wf.Name());

  // A cancel signal ends the step at hand; the clean-up then runs and the run fails.
  if (cancelled()) return std::nullopt;
  auto failed = [&]() -> std::optional<std::vector<std::string>> {
    cleanUpAfterFailure(env, run);
    return std::nullopt;
  };
  if (kit::base::Error err = wf.ConnectEnv(); !err.ok()) {
    log::Errorf("Failed to set env: {}", err.text());
    return failed();
  }
  if (cancelled()) return failed();
  auto args = wf.ConnectArgs();
  if (!args.ok()) {
    log::Errorf("Failed to get args: {}", args.error().text());
    return failed();
  }
  if (cancelled()) return failed();
  if (kit::base::Error err = nulOnCommandLine(stateData, *args); !err.ok()) {
    log::Error(err.text());
    return failed();
  }
  std::string line = "command: " + tool + " ";
  for (std::size_t i = 0; i < args->size(); ++i) line += (i ? " " : "") + (*args)[i];
  log::Info(line);
  return std::move(*args);
}

// What a dry run's workflow reaches in place of the outside world: the variables it sets and the files
// it writes are noted, not set or written; a temporary directory is named, not made
// ("$TMPDIR/<prefix>XXXXXX", or in the directory given, as mkdirTemp would make it, its six random
// characters as X); nothing is unset or removed. Everything else goes to the Env it wraps.
class DryRunEnv final : public kit::base::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  kit::base::Error setEnv(const std::string& key, const std::string&) override {
    if (std::find(variables.begin(), variables.end(), key) == variables.end()) variables.push_back(key);
    return {};
  }
  kit::base::Error unsetEnv(const std::string&) override { return {}; }
  kit::base::Result<std::string> mkdirTemp(const std::string& dir, const std::string& prefix) override {
    return kit::base::filepathJoin({dir.empty() ? "$TMPDIR" : dir, prefix + "XXXXXX"});
  }
  kit::base::Error writeFile(const std::string& path, std::string_view, mode_t) override {
    files.push_back(path);
    return {};
  }
  kit::base::Error remove(const std::string&) override { return {}; }

  std::vector<std::string> variables;  // in the order they were first set
  std::vector<std::string> files;
};

// The run as far as its command line, on a copy of the record (the workflows rewrite paths in the record
// they prepare) and through a DryRunEnv; then what the tool would have been given.
int dryRun(const State& stateData, kit::base::Env& env) {
  State preview = stateData;
  DryRunEnv dry(env);
  RunState run{.dryRun = true};
  CancelNotice cancelled(env);
  if (!prepare(preview, dry, run, cancelled)) return 1;
  std::string names;
  for (const std::string& v : dry.variables) names += (names.empty() ? "" : ", ") + v;
  log::Infof("dry run: would set {}", names.empty() ? "no variable" : names);
  for (const std::string& f : dry.files) log::Infof("dry run: would write {}", f);
  log::Info("dry run: the tool was not started, and nothing was set or made for it");
  return 0;
}

}  // namespace

int vextrelCapture(State& stateData, const kit::sdk::RunContext& context, const RunTiming& timing) {
  // Every line from here on, the adapter's own and the tool's, is masked.
  log::getOriginalLogger()->SetMask(lineMask(secretsOf(stateData)));
  kit::base::Env& env = context.env;
  if (context.dryRun) return dryRun(stateData, env);
  RunState run;
  CancelNotice cancelled(env);
  auto args = prepare(stateData, env, run, cancelled);
  if (!args) return 1;
  const std::string& tool = stateData.Vextrel.Execution.Path;

  auto outWriter = newLogWriter(false, timing.progress);
  auto errWriter = newLogWriter(true, timing.progress);
  // Should this process be killed outright, its supervisor removes the token file and its directory and
  // ends every process that carries the run's mark.
  kit::base::StartOptions start{.markVariable = kRunMarkVar, .removeIfKilled = {}};
  if (run.tokenFileSetByRun) {
    const std::string tokenFile = env.getEnv(kCacheTokenFileVar);
    start.removeIfKilled = {tokenFile, kit::base::splitPath(tokenFile).dir};
  }
  // A cancel leaves little time before the runner kills this process: the token file and the caching
  // variables go at once, before the tool is waited for. Nothing is logged then (the readers may hold the
  // output); a failure is said with the clean-up below.
  std::optional<kit::base::Error> earlyCleanUp;
  auto onCancel = [&] { earlyCleanUp = cleanUp(env, run); };
  RunFailure failure = Command(env, *outWriter, *errWriter, tool, *args, timing, start, onCancel).Run();
  if (!failure.err.ok()) {
    log::Error(failure.err.text() + toolPathHint(failure));
    if (failure.exitCode) log::Errorf("exit code: {}", *failure.exitCode);
    if (failure.err.code() == kit::base::ErrorCode::kCancelled) cancelled.said();
  }
  const bool succeeded = !cancelled() && failure.err.ok();
  if (succeeded) stateData.Vextrel.Completed = true;

  // The token file goes first, so the diagnostic copy never holds it.
  int result = succeeded ? 0 : 1;
  if (kit::base::Error err = earlyCleanUp ? *earlyCleanUp : cleanUp(env, run); !err.ok()) {
    log::Errorf("failed to perform cleanup {}", err.text());
    result = 1;
  }
  if (succeeded && run.idirPathSetByUser && stateData.Travine.Diagnostics && !cancelled()) {
    const std::string& home = stateData.Adapter.Home;
    if (kit::base::Error err =
            copyDir(stateData.Vextrel.Idir.Path, kit::base::filepathJoin({home, "idir"}), env);
        !err.ok()) {
      log::Warnf("error occurred while copying idir inside {}: {}", home, err.text());
    }
  }
  if (cancelled()) result = 1;
  errWriter->Flush();
  outWriter->Flush();
  return result;
}

void captureMain(int argc, char** argv, const RunTiming& timing) {
  // Before anything opens a file: a standard output that was closed stays closed, never the state file
  // or a signal descriptor in its place.
  kit::base::os::HoldClosedStandardDescriptors();
  // The process holds the password and the access token: no core dump of it, no other user's debugger.
  kit::base::os::forbidCoreDumps();
  // A cancel from here to the exit ends the step at hand, and the clean-up and the save still run; the
  // run then fails.
  kit::base::Env& env = kit::base::Env::Default();
  (void)env.watchCancelSignals();  // without it, the tool's run watches the signals itself
  State state;
  kit::sdk::New("Vextrel Capture", "ConfigureExecutable", &state, env,
                std::vector<std::string>(argv, argv + argc), {.offersDryRun = true})
      ->Run([&timing](State& s, const kit::sdk::RunContext& context) {
        return vextrelCapture(s, context, timing);
      });
  std::abort();  // not reached: Run ends the process
}

kit::base::Result<std::unique_ptr<WorkFlow>> getCurrentWorkflow(State& data, kit::base::Env& env,
                                                                RunState& run) {
  const kestrum& k = data.Kestrum;
  const connect& c = data.Vextrel.Connect;
  bool kestrumSet = !k.ServerURL.empty() || !k.AccessToken.empty() || !k.Test.SAST.StreamId.empty();
  bool connectSet = !c.User.Name.empty() && !c.User.Password.empty() && !c.URL.empty();
  if (kestrumSet && connectSet)
    return kit::base::Errorf(kit::base::ErrorCode::kInvalid,
                             "kestrum and Vextrel Connect cannot both be configured: Kestrum by {}, Vextrel "
                             "Connect by vextrel.connect.url, vextrel.connect.user.name and "
                             "vextrel.connect.user.password; keep the keys of one workflow",
                             givenKeys({{"kestrum.serverUrl", k.ServerURL},
                                        {"kestrum.accessToken", k.AccessToken},
                                        {"kestrum.test.sast.streamId", k.Test.SAST.StreamId}}));
  if (kestrumSet) return std::unique_ptr<WorkFlow>(std::make_unique<KestrumWorkflow>(data, env, run));
  if (connectSet) return std::unique_ptr<WorkFlow>(std::make_unique<VextrelWorkflow>(data, env, run));
  return kit::base::Errorf(
      kit::base::ErrorCode::kInvalid,
      "missing required fields: {} (the Vextrel workflow needs vextrel.connect.url, "
      "vextrel.connect.user.name and vextrel.connect.user.password; the Kestrum workflow "
      "one of kestrum.serverUrl, kestrum.accessToken and kestrum.test.sast.streamId)",
      emptyKeys({{"vextrel.connect.url", c.URL},
                 {"vextrel.connect.user.name", c.User.Name},
                 {"vextrel.connect.user.password", c.User.Password}}));
}

kit::base::Error cleanUp(kit::base::Env& env, RunState& run) {
  if (run.tokenFileSetByRun) {
    std::string tokenFile = env.getEnv(kCacheTokenFileVar);
    if (kit::base::Error err = env.unsetEnv(kCacheTokenFileVar); !err.ok()) return err;
    run.tokenFileSetByRun = false;
    if (kit::base::Error err = env.remove(tokenFile); !err.ok()) return err;
  }
  if (kit::base::Error err = env.unsetEnv(kCacheURLVar); !err.ok()) return err;
  return env.unsetEnv(kCacheKeyVar);
}

kit::base::Error copyDir(const std::string& srcDir, const std::string& destDir, kit::base::Env& env) {
  CancellableWalk cancellable(env);
  return kit::sdk::CopyDir(srcDir, destDir, cancellable);
}

}  // namespace vextrel
