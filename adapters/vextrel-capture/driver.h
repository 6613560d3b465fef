// The capture driver: Vextrel Capture's adapter function and the steps it takes through the
// replaceable operations (workflow choice, tool run, diagnostic copy, clean-up). Used by main and by
// the driver's tests, on the main thread only. The state and the operations are the caller's; a
// workflow handed out is owned by the caller and refers to both, which must outlive it.
#pragma once

#include <memory>

#include "adapters/vextrel-capture/capture.h"

namespace vextrel {

// The run: checks the tool path, chooses the workflow, prepares the environment and arguments, runs
// the tool with its output relayed, records completion, copies the intermediate directory when asked,
// cleans up and flushes. Gives 0 on success and 1 on every failure; a tool path or argument that holds a
// NUL byte fails as a start failure before the tool starts.
int vextrelCapture(State& stateData, captureOps& ops);

// A KestrumWorkflow when any Kestrum key is given, a VextrelWorkflow when the Connect user, password and
// URL are all given; "kestrum and Vextrel Connect cannot both be configured" or "missing required
// fields" otherwise.
kit::Result<std::unique_ptr<WorkFlow>> getCurrentWorkflow(State& data, captureOps& ops);

// Removes the token file this run wrote (and unsets its variable), then unsets the other two caching
// variables, through `ops`. The first failure ends it.
kit::Error cleanUp(captureOps& ops);

}  // namespace vextrel
