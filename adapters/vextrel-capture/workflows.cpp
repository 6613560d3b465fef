// The two workflows: the arguments both share, the environment variables that hand state values to the
// tool, the Vextrel workflow (the tool scans the build and commits the analysis to a Vextrel Connect
// server) and the Kestrum workflow (the tool captures the build into an archive for the Kestrum platform,
// with caching through the Kestrum server when the state gives the server, the access token and the key).
#include "adapters/vextrel-capture/workflows.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/redact.h"
#include "log/log.h"

namespace vextrel {

namespace {

// The keys of `keys` whose values are given, or those whose values are empty, as a message lists them:
// "a", "a and b", "a, b and c"; and how many there are.
std::pair<std::string, std::size_t> keysListed(
    std::initializer_list<std::pair<std::string_view, std::string_view>> keys, bool given) {
  std::vector<std::string_view> listed;
  for (auto [key, value] : keys) {
    if (value.empty() != given) listed.push_back(key);
  }
  std::string out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out += i + 1 == listed.size() ? " and " : ", ";
    out += listed[i];
  }
  return {out, listed.size()};
}

}  // namespace

std::string emptyKeys(std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
  auto [empty, count] = keysListed(keys, false);
  if (count == 0) return "";
  return empty + (count == 1 ? " is" : " are") + " empty or not given";
}

std::string givenKeys(std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
  return keysListed(keys, true).first;
}

std::vector<std::string> getCommonArgs(State& state, RunState& run) {
  std::vector<std::string> args;
  if (!state.Project.Directory.empty()) {
    args.push_back("--project-dir");
    args.push_back(state.Project.Directory);
  }
  std::string& idir = state.Vextrel.Idir.Path;
  if (!idir.empty()) {
    run.idirPathSetByUser = true;
    idir = kit::base::filepathJoin({idir, "idir"});
  } else {
    idir = kit::base::filepathJoin({state.Adapter.Home, "idir"});
  }
  args.push_back("--dir");
  args.push_back(idir);
  args.push_back("-o");
  args.push_back(state.Vextrel.Local ? "analyze.location=local" : "analyze.location=connect");
  return args;
}

std::vector<std::string> getBuildCommand(const State& state) {
  const kit::base::List<std::string>& command = state.Vextrel.Build.Command;
  if (!command.present()) return {};
  std::vector<std::string> section{"--"};
  section.insert(section.end(), command.begin(), command.end());
  return section;
}

kit::base::Error setFromState(const std::string& var, std::string_view key, const std::string& value,
                              kit::base::Env& env) {
  // The environment ends a value at its first NUL byte: the tool would see less than the state holds.
  if (value.find('\0') != std::string::npos)
    return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "setenv {}: {} holds a NUL byte", var, key);
  return env.setEnv(var, value);
}

namespace {

// Says at debug level that a variable was set (only for values that are no secret); a dry run sets none.
void saySet(const RunState& run, std::string_view var, std::string_view value) {
  if (!run.dryRun) kit::log::Debugf("Set environment variable: {}={}", var, value);
}

// Sets a variable to the value of a state key and says so.
kit::base::Error setLogged(const std::string& var, std::string_view key, const std::string& value,
                           kit::base::Env& env, const RunState& run) {
  if (kit::base::Error err = setFromState(var, key, value, env); !err.ok()) return err;
  saySet(run, var, value);
  return {};
}

}  // namespace

kit::base::Error VextrelWorkflow::ConnectEnv() {
  const user& u = state->Vextrel.Connect.User;
  if (u.Name.empty() || u.Password.empty()) return {};
  if (kit::base::Error err = setFromState(kConnectUserVar, "vextrel.connect.user.name", u.Name, *env);
      !err.ok())
    return err;
  return setFromState(kConnectPasswordVar, "vextrel.connect.user.password", u.Password, *env);
}

kit::base::Result<std::vector<std::string>> VextrelWorkflow::ConnectArgs() {
  std::vector<std::string> args{"scan"};
  for (std::string& a : getCommonArgs(*state, *run)) args.push_back(std::move(a));

  connect& c = state->Vextrel.Connect;
  if (!c.URL.empty()) {
    // Every local user can read a command line: credentials in the URL are left out of it.
    std::string url = kit::base::WithoutUserInfo(c.URL);
    if (url != c.URL) {
      kit::log::Warn(
          "vextrel.connect.url holds user information, which is left out of the tool's command line (any "
          "local user can read it there): give the credentials as vextrel.connect.user.name and "
          "vextrel.connect.user.password, which reach the tool through its environment");
    }
    args.push_back("-o");
    args.push_back(fmt::format("commit.connect.url={}", url));
  }
  if (c.Stream.Name.empty()) {
    return kit::base::Error::New(
        kit::base::ErrorCode::kInvalid,
        "the resource \"vextrel.connect.stream.name\" cannot be empty when running Vextrel Connect Workflow");
  }
  args.push_back("-o");
  args.push_back(fmt::format("commit.connect.stream={}", c.Stream.Name));

  if (state->Environment.Scan.Pull) {
    auto dir = env->mkdirTemp("", "");
    if (!dir.ok()) return dir.error();
    c.Results.Comparison.Path = kit::base::filepathJoin({*dir, "report.json"});
    args.push_back("-o");
    args.push_back(fmt::format("commit.connect.comparison-report={}", c.Results.Comparison.Path));
  }

  for (std::string& a : getBuildCommand(*state)) args.push_back(std::move(a));
  return args;
}

kit::base::Error KestrumWorkflow::ConnectEnv() {
  auto archiveDir = env->mkdirTemp("", "");
  if (!archiveDir.ok()) return archiveDir.error();
  std::string archive = kit::base::filepathJoin({*archiveDir, "idir.zip"});
  if (kit::base::Error err = env->setEnv(kArchiveVar, archive); !err.ok()) return err;
  state->Kestrum.Artifacts.Vextrel.Path = archive;

  auto cacheDir = env->mkdirTemp("", "kestrum_vextrel_cache");
  if (!cacheDir.ok()) return cacheDir.error();
  if (kit::base::Error err = setCachingEnvVar(*state, *cacheDir, *env, *run); !err.ok()) return err;

  if (kit::base::Error err = env->setEnv(kKestrumClientVar, "true"); !err.ok()) return err;
  saySet(*run, kKestrumClientVar, "true");
  return setLogged(kTestIDVar, "kestrum.test.sast.id", state->Kestrum.Test.SAST.ID, *env, *run);
}

kit::base::Result<std::vector<std::string>> KestrumWorkflow::ConnectArgs() {
  std::vector<std::string> args{"capture"};
  for (std::string& a : getCommonArgs(*state, *run)) args.push_back(std::move(a));
  for (std::string& a : getBuildCommand(*state)) args.push_back(std::move(a));
  return args;
}

kit::base::Error setCachingEnvVar(State& state, const std::string& tmpDir, kit::base::Env& env,
                                  RunState& run) {
  const kestrum& k = state.Kestrum;
  if (std::string missing = emptyKeys({{"kestrum.serverUrl", k.ServerURL},
                                       {"kestrum.accessToken", k.AccessToken},
                                       {"kestrum.test.sast.streamId", k.Test.SAST.StreamId}});
      !missing.empty()) {
    kit::log::Warnf(
        "mandatory data required to enable Vextrel Caching is missing and hence caching will not be "
        "performed: {}",
        missing);
    return {};
  }
  std::string tokenFile = kit::base::filepathJoin({tmpDir, ".authKey"});
  if (kit::base::Error err = env.writeFile(tokenFile, k.AccessToken, 0600); !err.ok()) {
    (void)env.remove(tokenFile);  // a partly written token file must not outlive the run
    return err;
  }
  // The token file's variable goes first: once it is set, the clean-up knows the file is ours.
  if (kit::base::Error err = env.setEnv(kCacheTokenFileVar, tokenFile); !err.ok()) {
    (void)env.remove(tokenFile);  // as above; the failure to set the variable is what is reported
    return err;
  }
  run.tokenFileSetByRun = true;
  saySet(run, kCacheTokenFileVar, tokenFile);
  if (kit::base::Error err = setLogged(kCacheURLVar, "kestrum.serverUrl", k.ServerURL, env, run); !err.ok())
    return err;
  return setLogged(kCacheKeyVar, "kestrum.test.sast.streamId", k.Test.SAST.StreamId, env, run);
}

}  // namespace vextrel
