// The two workflows that prepare the Vextrel tool's arguments and environment from the state: the
// Vextrel workflow ("scan", commit to a Vextrel Connect server) and the Kestrum workflow ("capture", an
// archive for the Kestrum platform, with optional caching). Used by the driver; main thread only. A
// workflow refers to the state and the operations it is given (the caller's, which must outlive it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/vextrel-capture/capture.h"

namespace vextrel {

class VextrelWorkflow : public WorkFlow {
 public:
  VextrelWorkflow(State& state, CaptureOps& ops) : state(&state), ops(&ops) {}
  // "scan", the common arguments, the Connect options and the build-command section. Fails when the
  // stream name is empty or the report directory cannot be made.
  kit::base::Result<std::vector<std::string>> ConnectArgs() override;
  // Sets the Connect user variables; the first failure is returned.
  kit::base::Error ConnectEnv() override;
  std::string Name() const override { return "Vextrel"; }

  State* state;
  CaptureOps* ops;
};

class KestrumWorkflow : public WorkFlow {
 public:
  KestrumWorkflow(State& state, CaptureOps& ops) : state(&state), ops(&ops) {}
  // "capture", the common arguments and the build-command section; never fails.
  kit::base::Result<std::vector<std::string>> ConnectArgs() override;
  // Makes the archive and caching directories, sets up caching and the Kestrum variables; the first
  // failure is returned and what was done before it stays.
  kit::base::Error ConnectEnv() override;
  std::string Name() const override { return "Kestrum"; }

  State* state;
  CaptureOps* ops;
};

// "--project-dir", "--dir" with the intermediate directory, and the analysis location. Rewrites
// vextrel.idir.path and sets ops.idirPathSetByUser when the state names one.
std::vector<std::string> getCommonArgs(State& state, CaptureOps& ops);
// "--" and the build command's items when the state gives the list (also an empty one); else nothing.
std::vector<std::string> getBuildCommand(const State& state);
// Sets the variable `var` to `value`, the value of the state key `key`, through ops.setEnv. A value holding a
// NUL byte is refused with "setenv <var>: <key> holds a NUL byte" (the value itself is never shown).
kit::base::Error setFromState(const std::string& var, std::string_view key, const std::string& value,
                              CaptureOps& ops);
// With all three caching values: writes the token file ".authKey" in `tmpDir` (owner-only) and sets the
// three caching variables, and sets ops.tokenFileSetByRun once the token file's variable names it.
// Without them: one warning, nothing else.
kit::base::Error setCachingEnvVar(State& state, const std::string& tmpDir, CaptureOps& ops);

}  // namespace vextrel
