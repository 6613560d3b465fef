// The processes of the system as /proc shows them, for the real Env's end of what a started program left
// running and for its supervisor, which may look only after a fork in a threaded process: everything here
// but commandOf allocates nothing and takes no lock (raw system calls into buffers on the stack), so it
// may be called between fork and exec. Plain functions, safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace kit::base::os {

// A process that /proc lists: its pid, state letter ('Z' for one that has ended and waits to be reaped),
// parent, process group and session.
struct ProcStat {
  pid_t pid, parent, group, session;
  char state;
};

// Whether /proc shows the processes of this process's pid namespace: a /proc of another namespace (the
// host's, mounted into a container) numbers them otherwise, and its pids must not be signalled from here.
bool procIsOurs();

// Calls `visit(const ProcStat&)` for each process /proc lists (not this one); false when /proc cannot be
// read. No allocation.
template <typename Visit>
bool forEachProcess(Visit&& visit);

// Whether the environment of `pid` holds the entry `entry` ("NAME=value", `length` bytes) whole. No
// allocation; false when it cannot be read.
bool environHolds(pid_t pid, const char* entry, std::size_t length);

// The command line of `pid` with blanks between its arguments, at most `most` bytes (then "..."); its
// name in brackets when it has no command line (a kernel thread, a zombie); empty when it is gone.
std::string commandOf(pid_t pid, std::size_t most = 100);

namespace detail {
// Reads the directory entries of /proc that are pids: `each(pid)` for each, false when /proc cannot be
// opened. No allocation.
bool forEachPid(void (*each)(pid_t, void*), void* context);
// The stat line of `pid` read into a ProcStat; false when it is gone or does not read.
bool readStat(pid_t pid, ProcStat& out);
}  // namespace detail

template <typename Visit>
bool forEachProcess(Visit&& visit) {
  using Target = std::remove_reference_t<Visit>;
  auto each = [](pid_t pid, void* context) {
    ProcStat st;
    if (detail::readStat(pid, st)) (*static_cast<Target*>(context))(st);
  };
  return detail::forEachPid(each, const_cast<void*>(static_cast<const void*>(&visit)));
}

}  // namespace kit::base::os
