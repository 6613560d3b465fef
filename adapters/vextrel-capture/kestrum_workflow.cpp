// The Kestrum workflow: the tool captures the build into an archive for the Kestrum platform, with
// caching through the Kestrum server when the state gives the server, the access token and the key.
#include "adapters/vextrel-capture/workflow.h"
#include "log/log.h"

namespace vextrel {
namespace {

// Sets a variable to the value of a state key and says so at debug level (only for values that are no
// secret).
kit::base::Error setLogged(const std::string& var, std::string_view key, const std::string& value,
                           CaptureOps& ops) {
  if (kit::base::Error err = setFromState(var, key, value, ops); !err.ok()) return err;
  kit::log::Debugf("Set environment variable: {}={}", var, value);
  return {};
}

}  // namespace

kit::base::Error KestrumWorkflow::ConnectEnv() {
  auto archiveDir = ops->mkdirTemp("", "");
  if (!archiveDir.ok()) return archiveDir.error();
  std::string archive = ops->filepathJoin({*archiveDir, "idir.zip"});
  if (kit::base::Error err = ops->setEnv(kArchiveVar, archive); !err.ok()) return err;
  state->Kestrum.Artifacts.Vextrel.Path = archive;

  auto cacheDir = ops->mkdirTemp("", "kestrum_vextrel_cache");
  if (!cacheDir.ok()) return cacheDir.error();
  if (kit::base::Error err = ops->setCaching(*state, *cacheDir, *ops); !err.ok()) return err;

  if (kit::base::Error err = ops->setEnv(kKestrumClientVar, "true"); !err.ok()) return err;
  kit::log::Debugf("Set environment variable: {}={}", kKestrumClientVar, "true");
  return setLogged(kTestIDVar, "kestrum.test.sast.id", state->Kestrum.Test.SAST.ID, *ops);
}

kit::base::Result<std::vector<std::string>> KestrumWorkflow::ConnectArgs() {
  std::vector<std::string> args{"capture"};
  for (std::string& a : getCommonArgs(*state, *ops)) args.push_back(std::move(a));
  for (std::string& a : getBuildCommand(*state)) args.push_back(std::move(a));
  return args;
}

kit::base::Error setCachingEnvVar(State& state, const std::string& tmpDir, CaptureOps& ops) {
  const kestrum& k = state.Kestrum;
  if (k.ServerURL.empty() || k.AccessToken.empty() || k.Test.SAST.StreamId.empty()) {
    kit::log::Warn(
        "mandatory data required to enable Vextrel Caching is missing and hence caching will not be "
        "performed");
    return {};
  }
  std::string tokenFile = ops.filepathJoin({tmpDir, ".authKey"});
  if (kit::base::Error err = ops.writeFile(tokenFile, k.AccessToken, 0600); !err.ok()) {
    (void)ops.remove(tokenFile);  // a partly written token file must not outlive the run
    return err;
  }
  // The token file's variable goes first: once it is set, the clean-up knows the file is ours.
  if (kit::base::Error err = ops.setEnv(kCacheTokenFileVar, tokenFile); !err.ok()) {
    (void)ops.remove(tokenFile);
    return err;
  }
  ops.tokenFileSetByRun = true;
  kit::log::Debugf("Set environment variable: {}={}", kCacheTokenFileVar, tokenFile);
  if (kit::base::Error err = setLogged(kCacheURLVar, "kestrum.serverUrl", k.ServerURL, ops); !err.ok())
    return err;
  return setLogged(kCacheKeyVar, "kestrum.test.sast.streamId", k.Test.SAST.StreamId, ops);
}

}  // namespace vextrel
