// The capture driver: Vextrel Capture's adapter function and the steps it takes (workflow choice, tool
// run, diagnostic copy, clean-up), every effect through the Env it is given. Used by main (and the tests'
// build of the program) and by the driver's tests, on the main thread only. The state and the Env are the
// caller's; a workflow handed out is owned by the caller and refers to both and to the run's flags, which
// must outlive it.
#pragma once

#include <memory>
#include <string>

#include "adapters/vextrel-capture/state.h"
#include "adapters/vextrel-capture/tool_process.h"
#include "adapters/vextrel-capture/workflows.h"
#include "base/env.h"
#include "sdk/adapter_sdk.h"

namespace vextrel {

// The run, every effect through context.env: masks every line logged from then on (the run's secrets of
// kLeastMaskedSecret bytes or more, the user information of URLs), checks the tool path, chooses the
// workflow, prepares the environment and arguments, runs the tool with its output relayed (waiting as
// `timing` says), records completion, cleans up, copies the intermediate directory when asked (after the
// token file is gone) and flushes. Gives 0 on success and 1 on every failure; a tool path or argument
// that holds a NUL byte fails as a start failure before the tool starts. A cancel signal (see
// base/env.h) ends the step at hand, and the run fails with "cancelled by signal: <name>" after cleaning
// up, whatever the tool's status.
// A dry run (context.dryRun) goes as far as the command line, on a copy of the record and through an Env
// that sets, makes and writes nothing: it logs the workflow, the command line (a temporary directory
// shown as "$TMPDIR/<prefix>XXXXXX"), the names of the variables it would set and the files it would
// write, and starts nothing. The record stays as loaded; 0, or 1 for what fails a run before the tool
// starts.
int vextrelCapture(State& stateData, const kit::sdk::RunContext& context, const RunTiming& timing);

// The program's entry, for main and for the tests' build of the program: takes the command line; first
// keeps a standard descriptor the process was started without from being taken by a file it opens
// (HoldClosedStandardDescriptors), then keeps the process from dumping core (it holds the password and
// the access token), watches the cancel signals from here to the exit, and runs the adapter
// (sdk/adapter.h) with vextrelCapture on the real Env, waiting as `timing` says. Ends the process.
[[noreturn]] void captureMain(int argc, char** argv, const RunTiming& timing);

// Secrets shorter than this are not masked (see secretsOf in driver.cpp).
inline constexpr std::size_t kLeastMaskedSecret = 6;

// A KestrumWorkflow when any Kestrum key is given, a VextrelWorkflow when the Connect user, password and
// URL are all given; "kestrum and Vextrel Connect cannot both be configured: ..." (naming the keys of
// both that are given) or "missing required fields: ..." (naming the Connect keys that are empty, and
// what each workflow needs) otherwise.
kit::base::Result<std::unique_ptr<WorkFlow>> getCurrentWorkflow(State& data, kit::base::Env& env,
                                                                RunState& run);

// Removes the token file this run wrote (and unsets its variable; a file already gone counts as
// removed), then unsets the other two caching variables. The first failure ends it.
kit::base::Error cleanUp(kit::base::Env& env, RunState& run);

// CopyDir (sdk/copy.h) that stops before its next entry once a cancel signal has come: "cancelled by
// signal: <name>".
kit::base::Error copyDir(const std::string& srcDir, const std::string& destDir, kit::base::Env& env);

}  // namespace vextrel
