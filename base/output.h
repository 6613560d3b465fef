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
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kit::base::os {

// Holds the lock of one output descriptor while it lives: what is written through it reaches the
// descriptor with nothing of another thread's writes in between, whatever its length and whatever the
// descriptor is (pipe, file, terminal). A write the system takes only in part is continued by more
// calls, all under the lock. A pipe or FIFO may have other writers (another process logging into the
// same pipe), and the system keeps a write to it whole only up to PIPE_BUF bytes: there, each write(2)
// holds whole lines and at most PIPE_BUF bytes, and a longer line is written alone. Not to be shared: it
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
  // Writes all of the parts, writev after writev, however the system splits them.
  Error writeAllParts(std::span<const std::string_view> parts);
  // Writes the parts to a pipe in pieces of whole lines, each at most PIPE_BUF bytes.
  Error writeLinesToPipe(std::span<const std::string_view> parts);

  int fd_;
  std::lock_guard<std::mutex> lock_;
  int pipe_ = -1;         // whether fd_ is a pipe or FIFO: -1 until looked at
  bool midLine_ = false;  // the last write to the pipe ended inside a line
};

namespace detail {
// A place in the bytes of several parts: the part, and the offset in it.
struct PartPlace {
  std::size_t part, offset;
};
// How many bytes from `from` on one write to a pipe takes: all that is left when it fits in PIPE_BUF (and
// the last write did not end inside a line, `midLine`); else up to the last line end within PIPE_BUF
// bytes; else (a line longer than that, or the rest of the line the last write left) up to its line end,
// or all that is left when no line end follows.
std::size_t pipeWriteLength(std::span<const std::string_view> parts, PartPlace from, bool midLine);
}  // namespace detail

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
