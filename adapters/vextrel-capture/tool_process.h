// Starting the tool's process: in a process group of its own, killed when this process dies, standard
// input from /dev/null and its two output streams onto given descriptors, which stay the caller's. Used
// by command::Run on the thread that then waits for the tool (the kill on death is bound to that
// thread); the caller reaps the child it hands back.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vextrel {

// Starts program `name` (looked up in PATH when it has no "/") with argument 0 `name` and then `args`, in
// this process's environment and working directory, standard output onto `outFd` and standard error
// onto `errFd`, the signals of `defaults` reset to their default action and the signal mask `mask`.
// Gives 0 and the child's pid in `pid`, or the errno of the failure to start it (exec included: a
// missing or non-executable program is reported here, and no child is left).
int startTool(const std::string& name, const std::vector<std::string>& args, int outFd, int errFd,
              const sigset_t& defaults, const sigset_t& mask, pid_t& pid);

}  // namespace vextrel
