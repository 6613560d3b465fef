// The process's command line, set once by each program's main before anything else runs.
// The adapter runtime copies it when it is made (its options and the state file's path come from that
// copy); GetCommandName reads argument 0.
// The arguments are a process-wide copy that Args hands out by reference, valid for the life of the
// process. Set up before threads start, then read-only: SetArgs takes no lock.
#pragma once

#include <string>
#include <vector>

namespace kit::base {

void SetArgs(int argc, char** argv);
void SetArgs(std::vector<std::string> args);
// All arguments, program path first (empty before SetArgs).
const std::vector<std::string>& Args();

}  // namespace kit::base
