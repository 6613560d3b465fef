// The capture driver: Vextrel Capture's adapter function and the steps it takes through the
// replaceable operations (workflow choice, tool run, diagnostic copy, clean-up). Used by main and by
// the driver's tests, on the main thread only. The state and the operations are the caller's; a
// workflow handed out is owned by the caller and refers to both, which must outlive it.
#pragma once

#include <memory>

#include "adapters/vextrel-capture/capture.h"

namespace vextrel {

// The run: masks every line logged from then on (the run's secrets of kLeastMaskedSecret bytes or more,
// the user information of URLs), checks the tool path, chooses the workflow, prepares the environment
// and arguments, runs the tool with its output relayed, records completion, cleans up, copies the
// intermediate directory when asked (after the token file is gone) and flushes. Gives 0 on success and 1
// on every failure; a tool path or argument that holds a NUL byte fails as a start failure before the
// tool starts. A cancel signal (see sdk/signals.h) ends the step at hand, and the run fails with
// "cancelled by signal: <name>" after cleaning up, whatever the tool's status.
int vextrelCapture(State& stateData, CaptureOps& ops);

// Secrets shorter than this are not masked (see secretsOf in driver.cpp).
inline constexpr std::size_t kLeastMaskedSecret = 6;

// A KestrumWorkflow when any Kestrum key is given, a VextrelWorkflow when the Connect user, password and
// URL are all given; "kestrum and Vextrel Connect cannot both be configured" or "missing required
// fields" otherwise.
kit::base::Result<std::unique_ptr<WorkFlow>> getCurrentWorkflow(State& data, CaptureOps& ops);

// Removes the token file this run wrote (and unsets its variable; a file already gone counts as
// removed), then unsets the other two caching variables, through `ops`. The first failure ends it.
kit::base::Error cleanUp(CaptureOps& ops);

}  // namespace vextrel
