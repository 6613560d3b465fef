// quillmark's program entry, shared by the program and the tests' build of it: no core dump, the runtime
// set up with inert console and bare lines, and the workflow run at GitHub's pace with the client that
// `newClient` makes. Called once, from main, before any thread starts; it never returns.
#pragma once

#include "adapters/quillmark/workflow.h"

namespace quillmark {

// Runs quillmark on the command line `argc`/`argv` and ends the process with the run's exit code.
[[noreturn]] void programMain(int argc, char** argv, const ClientFactory& newClient);

}  // namespace quillmark
