// The two workflows that prepare the Vextrel tool's arguments and environment from the state: the
// Vextrel workflow ("scan", commit to a Vextrel Connect server) and the Kestrum workflow ("capture", an
// archive for the Kestrum platform, with optional caching), the interface through which the driver
// reaches them, and the flags of a run they set for the driver and the clean-up. Used by the driver; main
// thread only. A workflow refers to the state, the Env and the run's flags it is given (the caller's,
// which must outlive it); every variable, directory and file goes through that Env.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/vextrel-capture/state.h"
#include "base/env.h"
#include "base/error.h"

namespace vextrel {

// Prepares the tool's environment and arguments from the run's state record. The driver calls
// ConnectEnv, then ConnectArgs, once each, on the main thread.
class WorkFlow {
 public:
  virtual ~WorkFlow() = default;
  virtual kit::base::Result<std::vector<std::string>> ConnectArgs() = 0;
  virtual kit::base::Error ConnectEnv() = 0;
  virtual std::string Name() const = 0;
};

// The flags of one run, which the workflows set and the driver and the clean-up read.
struct RunState {
  // True once the state names vextrel.idir.path (set while the arguments are built); read by the driver
  // after a successful run.
  bool idirPathSetByUser = false;
  // True while VEXTREL_CACHE_API_TOKEN_FILE holds a token file that this run wrote, so the clean-up never
  // removes a file that an inherited value names.
  bool tokenFileSetByRun = false;
  // True for a dry run (-dry-run), whose Env sets and writes nothing: no variable is said to be set.
  bool dryRun = false;
};

// The variables handed to the tool.
inline constexpr char kConnectUserVar[] = "VEXTREL_CLI_CONNECT_USERNAME";
inline constexpr char kConnectPasswordVar[] = "VEXTREL_CLI_CONNECT_PASSWORD";
inline constexpr char kArchiveVar[] = "VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE";
inline constexpr char kCacheURLVar[] = "VEXTREL_CACHE_URL";
inline constexpr char kCacheTokenFileVar[] = "VEXTREL_CACHE_API_TOKEN_FILE";
inline constexpr char kCacheKeyVar[] = "VEXTREL_CACHE_KEY";
inline constexpr char kKestrumClientVar[] = "VEXTREL_CLI_KESTRUM_CLIENT";
inline constexpr char kTestIDVar[] = "KESTRUM_TEST_ID";
// Set in the tool's environment alone, to a value of the run's own: the processes of the run carry it,
// also those that left the tool's session, so that they can be found should vextrel-capture be killed.
inline constexpr char kRunMarkVar[] = "VEXTREL_CAPTURE_RUN";

class VextrelWorkflow : public WorkFlow {
 public:
  VextrelWorkflow(State& state, kit::base::Env& env, RunState& run) : state(&state), env(&env), run(&run) {}
  // "scan", the common arguments, the Connect options and the build-command section; the URL goes
  // without its user information (with a warning when it had some). Fails when the stream name is empty
  // or the report directory cannot be made.
  kit::base::Result<std::vector<std::string>> ConnectArgs() override;
  // Sets the Connect user variables; the first failure is returned.
  kit::base::Error ConnectEnv() override;
  std::string Name() const override { return "Vextrel"; }

  State* state;
  kit::base::Env* env;
  RunState* run;
};

class KestrumWorkflow : public WorkFlow {
 public:
  KestrumWorkflow(State& state, kit::base::Env& env, RunState& run) : state(&state), env(&env), run(&run) {}
  // "capture", the common arguments and the build-command section; never fails.
  kit::base::Result<std::vector<std::string>> ConnectArgs() override;
  // Makes the archive and caching directories, sets up caching and the Kestrum variables; the first
  // failure is returned and what was done before it stays.
  kit::base::Error ConnectEnv() override;
  std::string Name() const override { return "Kestrum"; }

  State* state;
  kit::base::Env* env;
  RunState* run;
};

// The state keys of `keys` (key and value) whose values are empty, as a message names them: "a is empty
// or not given", "a and b are ...", "a, b and c are ..."; empty when none is.
std::string emptyKeys(std::initializer_list<std::pair<std::string_view, std::string_view>> keys);
// The state keys of `keys` whose values are given (not empty), as a message lists them: "a", "a and b",
// "a, b and c"; empty when none is.
std::string givenKeys(std::initializer_list<std::pair<std::string_view, std::string_view>> keys);

// "--project-dir", "--dir" with the intermediate directory, and the analysis location. Rewrites
// vextrel.idir.path and sets run.idirPathSetByUser when the state names one.
std::vector<std::string> getCommonArgs(State& state, RunState& run);
// "--" and the build command's items when the state gives the list (also an empty one); else nothing.
std::vector<std::string> getBuildCommand(const State& state);
// Sets the variable `var` to `value`, the value of the state key `key`, through env.setEnv. A value holding a
// NUL byte is refused with "setenv <var>: <key> holds a NUL byte" (the value itself is never shown).
kit::base::Error setFromState(const std::string& var, std::string_view key, const std::string& value,
                              kit::base::Env& env);
// With all three caching values: writes the token file ".authKey" in `tmpDir` (owner-only) and sets the
// three caching variables, and sets run.tokenFileSetByRun once the token file's variable names it.
// Without them: one warning that names what is missing, nothing else.
kit::base::Error setCachingEnvVar(State& state, const std::string& tmpDir, kit::base::Env& env,
                                  RunState& run);

}  // namespace vextrel
