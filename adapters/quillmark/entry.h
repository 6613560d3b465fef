// quillmark's program entry, shared by the program and the tests' build of it: no core dump, the runtime
// set up with inert console and bare lines, and the workflow run with the client that `newClient` makes,
// pacing and retrying as `timings` say. Called once, from main, before any thread starts; it never
// returns.
#pragma once

#include "adapters/quillmark/workflow.h"

namespace quillmark {

// Runs quillmark on the command line `argc`/`argv` and ends the process with the run's exit code. The
// factory and the timings are bound into the adapter function the runtime calls; the program gives
// apiclient::New and GitHub's pace (Timings{}).
[[noreturn]] void programMain(int argc, char** argv, const ClientFactory& newClient, const Timings& timings);

}  // namespace quillmark
