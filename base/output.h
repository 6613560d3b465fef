// Whole writes to an output that several threads share (standard output, standard error, a pipe): the
// log writers of the kit (console, JSON and bare lines) and FdWriter write through them, so that what one
// call writes is never mixed with what another thread writes to the same descriptor. The descriptors stay
// their callers' (nothing here closes them). The locks are process-wide, one per output descriptor (numbers
// equal modulo 256 share one, which only makes one wait for the other); safe from any thread.
// The locks are not recursive: a thread that holds a LockedOutput must not write to the same descriptor
// (or one that shares its lock) through another LockedOutput or writeOutput, or it waits for itself.
// An output that another process left non-blocking is waited for when it is full (poll), never dropped.
// An output can be given up (GiveUpOutput, safe from any thread): writes to it fail at once from then
// on, and a write that waits on it stops at the next interruption by a signal.
#pragma once

#include <chrono>
#include <mutex>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kit::base::os {

// Holds the lock of one output descriptor while it lives: what is written through it reaches the
// descriptor with nothing of another thread's writes in between, whatever its length and whatever the
// descriptor is (pipe, file, terminal). A write(2) to a pipe is whole only up to PIPE_BUF, and a write
// the system takes only in part is continued by more calls, all under the lock. Not to be shared: it
// belongs to the thread that made it, for one stretch of writes.
class LockedOutput {
 public:
  explicit LockedOutput(int fd);
  // Writes all of `data`. Fails with "write <file>: <reason>" (/dev/stdout, /dev/stderr or "fd N"; a
  // standard output or error that is closed, or open for reading only, gives "standard output is closed"
  // or "standard error is closed").
  Error write(std::string_view data);
  // Writes the parts one after the other, with as few system calls as the system allows (writev).
  Error write(std::span<const std::string_view> parts);

 private:
  int fd_;
  std::lock_guard<std::mutex> lock_;
};

// Gives up the output `fd` (and those that share its slot, numbers equal modulo 256) for the rest of the
// process: every later write to it fails with "write <file>: the output is not being read", and a write
// that is waiting for it to take more fails there once a signal interrupts its wait (the caller sends
// one to the waiting thread). For a reader of the output that has stopped reading for good.
void GiveUpOutput(int fd);
// Whether GiveUpOutput was called for `fd`.
bool OutputGivenUp(int fd);
// Whether a write to `fd` (or to one that shares its slot) has moved no byte for at least `atLeast`:
// the output does not take what is written. Safe from any thread.
bool OutputStalled(int fd, std::chrono::milliseconds atLeast);

// Standard input, output and error that the process was started without (closed) get /dev/null, opened
// for reading only, in their place: no file the process opens later takes their numbers (a state file or
// a signal descriptor would otherwise receive the log), and a write to them fails with "write
// /dev/stdout: standard output is closed" (or standard error). To be called first, before any thread
// starts.
void HoldClosedStandardDescriptors();

// Writes all of `data` to `fd` under the descriptor's lock (LockedOutput): one write(2) call unless the
// system takes only part of it, so that what one call writes (a line, or several lines at once) is never
// mixed with what another thread writes to the same descriptor.
Error writeOutput(int fd, std::string_view data);
// The same for several parts written as one (writev), e.g. a long message and its line end.
Error writeOutput(int fd, std::span<const std::string_view> parts);

}  // namespace kit::base::os
