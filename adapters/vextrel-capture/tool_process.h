// The tool's process and what keeps anything it starts from outliving the run: the start in a process
// group of its own, killed when this process dies, with standard input from /dev/null, its two output
// streams onto given descriptors and no other descriptor; a supervisor process that kills that group
// should this process be killed outright; and the search for what is still running at the end of the run,
// in the group or among the processes handed to this process as their subreaper. Used by Command::Run on
// the thread that waits for the tool (the kill on death is bound to it); the descriptors given stay the
// caller's, the caller reaps the tool, and a supervisor reaps itself on release.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os.h"

namespace vextrel {

// Starts program `name` with argument 0 `name` and then `args`, in this process's environment and working
// directory, standard output onto `outFd` and standard error onto `errFd`, every other descriptor closed,
// the signals of `defaults` reset to their default action and the signal mask `mask`; before the exec,
// the child writes its process group to `supervisor` (a GroupSupervisor's fd(), or -1). A name without "/"
// is looked up in the directories of PATH that are absolute (an empty or relative entry, which would name
// the working directory, is skipped; without PATH, /bin and /usr/bin). Gives 0 and the child's pid in
// `pid`, or the errno of the failure to start it (exec included: a missing or non-executable program is
// reported here, and no child is left).
int startTool(const std::string& name, const std::vector<std::string>& args, int outFd, int errFd,
              const sigset_t& defaults, const sigset_t& mask, int supervisor, pid_t& pid);

// A small process that kills the tool's process group with SIGKILL when this process ends without
// releasing it (killed outright, even by SIGKILL: the kernel closes the pipe it waits on). It sits in a
// process group of its own, with every signal it can block blocked and no descriptor but that pipe.
class GroupSupervisor {
 public:
  // Starts the supervisor; on failure nothing runs and error() gives the errno.
  GroupSupervisor();
  // Releases it if that was not done.
  ~GroupSupervisor();
  GroupSupervisor(const GroupSupervisor&) = delete;
  GroupSupervisor& operator=(const GroupSupervisor&) = delete;

  int error() const { return err_; }
  pid_t pid() const { return pid_; }
  // Where the process group to kill is written (a pid_t, once): by the tool's child, before its exec.
  int fd() const { return pipe_.get(); }
  // Ends the supervisor without a kill and reaps it.
  void release();

 private:
  kit::base::os::FileDesc pipe_;
  pid_t pid_ = -1;
  int err_ = 0;
};

// Makes this process the subreaper of its descendants (a process whose parent ends is handed to it, not
// to init) for as long as it lives, unless it was already one; the destructor puts back what was.
class Subreaper {
 public:
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

 private:
  bool was_ = false;
};

// Ends what is still running of the tool's process group `group` and of this process's children (but
// `keep`): SIGTERM first and, for what has not ended `grace` later, SIGKILL; it waits until all of it has
// ended, reaping this process's children meanwhile, for at most `grace` and a few seconds more. Whether
// anything was running.
bool endLeftovers(pid_t group, pid_t keep, std::chrono::milliseconds grace);

}  // namespace vextrel
