// The adapter function of Vextrel Capture and its workflow choice and clean-up.
#include "adapters/vextrel-capture/driver.h"

#include "adapters/vextrel-capture/relay.h"
#include "adapters/vextrel-capture/workflow.h"
#include "log/log.h"

namespace vextrel {
namespace {

namespace log = kit::log;

// Relayed lines are masked with the secrets of the run that are long enough to be told apart from
// ordinary words.
std::vector<std::string> secretsOf(const State& s) {
  std::vector<std::string> secrets;
  for (const std::string* v : {&s.Vextrel.Connect.User.Password, &s.Kestrum.AccessToken}) {
    if (v->size() >= 6) secrets.push_back(*v);
  }
  return secrets;
}

// The clean-up on a way out that has already failed: a failure is logged, the result stays 1.
int cleanUpAfterFailure() {
  if (kit::Error err = cleanUpFunc()) log::Errorf("failed to perform cleanup {}", err.text());
  return 1;
}

}  // namespace

int vextrelCapture(State& stateData) {
  const std::string& tool = stateData.Vextrel.Execution.Path;
  if (tool.empty()) {
    log::Error("mandatory data required to perform Vextrel Capture is missing");
    return 1;
  }
  auto workflow = currentWorkflow(stateData);
  if (!workflow) {
    log::Errorf("Failed to get workflow: {}", workflow.error().text());
    return 1;
  }
  WorkFlow& wf = **workflow;
  log::Infof("Identified workflow: {}", wf.Name());

  if (kit::Error err = wf.ConnectEnv()) {
    log::Errorf("Failed to set env: {}", err.text());
    return cleanUpAfterFailure();
  }
  auto args = wf.ConnectArgs();
  if (!args) {
    log::Errorf("Failed to get args: {}", args.error().text());
    return cleanUpAfterFailure();
  }
  std::string line = "command: " + tool + " ";
  for (std::size_t i = 0; i < args->size(); ++i) line += (i ? " " : "") + (*args)[i];
  log::Info(line);

  std::vector<std::string> secrets = secretsOf(stateData);
  auto outWriter = newLogWriter(false, secrets);
  auto errWriter = newLogWriter(true, secrets);
  int result = 0;
  runFailure failure = newCommand(*outWriter, *errWriter, tool, *args)->Run();
  if (failure.err) {
    log::Error(failure.err.text());
    if (failure.exitCode) log::Errorf("exit code: {}", *failure.exitCode);
    result = cleanUpAfterFailure();
  } else {
    stateData.Vextrel.Completed = true;
    if (idirPathSetByUser && stateData.Travine.Diagnostics) {
      const std::string& home = stateData.Adapter.Home;
      if (kit::Error err = copyDir(stateData.Vextrel.Idir.Path, filepathJoin({home, "idir"}))) {
        log::Debugf("error occurred while copying idir inside {}: {}", home, err.text());
      }
    }
    if (kit::Error err = cleanUpFunc()) {
      log::Errorf("failed to perform cleanup {}", err.text());
      result = 1;
    }
  }
  errWriter->Flush();
  outWriter->Flush();
  return result;
}

kit::Result<std::unique_ptr<WorkFlow>> getCurrentWorkflow(State& data) {
  const kestrum& k = data.Kestrum;
  const connect& c = data.Vextrel.Connect;
  bool kestrumSet = !k.ServerURL.empty() || !k.AccessToken.empty() || !k.Test.SAST.StreamId.empty();
  bool connectSet = !c.User.Name.empty() && !c.User.Password.empty() && !c.URL.empty();
  if (kestrumSet && connectSet)
    return kit::Error::New("kestrum and Vextrel Connect cannot both be configured");
  if (kestrumSet) return std::unique_ptr<WorkFlow>(std::make_unique<KestrumWorkflow>(data));
  if (connectSet) return std::unique_ptr<WorkFlow>(std::make_unique<VextrelWorkflow>(data));
  return kit::Error::New("missing required fields");
}

kit::Error cleanUp() {
  if (tokenFileSetByRun) {
    std::string tokenFile = getEnv(kCacheTokenFileVar);
    if (kit::Error err = unsetEnv(kCacheTokenFileVar)) return err;
    tokenFileSetByRun = false;
    if (kit::Error err = remove(tokenFile)) return err;
  }
  if (kit::Error err = unsetEnv(kCacheURLVar)) return err;
  return unsetEnv(kCacheKeyVar);
}

}  // namespace vextrel
