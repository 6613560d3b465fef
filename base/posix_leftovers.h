// What keeps anything a started program starts from outliving the run, for the real Env's processes
// (posix_process.cpp, the only includer): the supervisor that cleans up should this process be killed
// outright, the end of what the program left running, and the descriptor helpers that a forked child
// may call. A GroupSupervisor belongs to the thread that started the program; the functions are safe
// from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/os.h"

namespace kit::base::posix {

// The highest descriptor number to look at when close_range cannot be used.
int descriptorLimit();

// The descriptors from `first` to `last` (inclusive) close, or, with `onExec`, are marked to close at
// exec. Only calls that may be made between fork and exec; `limit` (descriptorLimit) bounds the loop that
// stands in for close_range on kernels without it.
void closeRange(int first, unsigned last, bool onExec, int limit);

// A small process that cleans up after the run should this process end without releasing it (killed
// outright, even by SIGKILL: the kernel closes the pipe it waits on): it removes the paths it was given
// (files, and directories once empty) and kills every process of the run with SIGKILL, again and again
// until none is left: the program's process group and session, and every process whose environment holds
// the mark entry. It sits in a process group of its own, with every signal it can block blocked and no
// descriptor but that pipe, and looks in /proc only when /proc numbers processes as this process does.
class GroupSupervisor {
 public:
  // Starts the supervisor; on failure nothing runs and error() gives the errno. `markEntry` ("NAME=value",
  // or empty) is what the run's processes carry in their environment.
  GroupSupervisor(const std::string& markEntry, const std::vector<std::string>& removeIfKilled);
  // Releases it if that was not done.
  ~GroupSupervisor();
  GroupSupervisor(const GroupSupervisor&) = delete;
  GroupSupervisor& operator=(const GroupSupervisor&) = delete;

  int error() const { return err_; }
  pid_t pid() const { return pid_; }
  // Where the program's process group (and session) is written (a pid_t, once): by the program's child,
  // before its exec.
  int fd() const { return pipe_.get(); }
  // Ends the supervisor without a clean-up and reaps it.
  void release();
  // The supervisor was reaped elsewhere (a wait for any child): release no longer waits for it.
  void reaped() { reaped_ = true; }

 private:
  os::FileDesc pipe_;
  pid_t pid_ = -1;
  int err_ = 0;
  bool reaped_ = false;
};

// Ends what is still running of the process group and session `group` and of this process's children
// (but `keep`): SIGTERM first and, for what has not ended `grace` later, SIGKILL; it waits until all of it
// has ended, reaping this process's children meanwhile, for at most `grace` and a few seconds more. Gives
// what was running. When /proc numbers processes otherwise than this process does (another pid
// namespace's), only the group is looked at, as the group (its command unknown).
std::vector<Leftover> endLeftoversOf(pid_t group, pid_t keep, std::chrono::milliseconds grace);

}  // namespace kit::base::posix
