// The operating-system helpers of the kit and both programs: the error made from errno, a descriptor that
// closes itself, close-on-exec pipes, reading or writing a whole buffer, and random names. Every message
// about a failed system call reads "<operation> <what>: <reason>", the reason being the system's text with
// its first letter in lower case ("open /x/state.json: no such file or directory"); build them with os::error
// and nowhere else.
// Plain functions, safe from any thread (reason relies on glibc's strerror, which is). A FileDesc owns its
// descriptor (one owner, one thread at a time); get() lends it, release() hands it over.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::base::os {

// The system's text for errno value `err`, its first letter in lower case: "no such file or directory".
std::string reason(int err);

// The code of a failure with errno value `err`: kNotFound for ENOENT; kExists for EEXIST; kPermission for
// EACCES, EPERM and EROFS; kIO for any other.
ErrorCode errorCode(int err);

// "<op> <what>: <reason>", e.g. error("open", path, errno), with errorCode(err).
Error error(std::string_view op, std::string_view what, int err);

// Owns a file descriptor and closes it when it goes out of scope (errors from that close are ignored; call
// close() to see them). Moving hands the descriptor over; -1 holds nothing.
class FileDesc {
 public:
  FileDesc() = default;
  explicit FileDesc(int fd) : fd_(fd) {}
  FileDesc(FileDesc&& other) noexcept : fd_(other.release()) {}
  FileDesc& operator=(FileDesc&& other) noexcept;
  FileDesc(const FileDesc&) = delete;
  FileDesc& operator=(const FileDesc&) = delete;
  ~FileDesc() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor now: "close <name>: <reason>" when the system reports a failure. Holds nothing
  // afterwards either way.
  Error close(std::string_view name);

 private:
  int fd_ = -1;
};

// Opens `path` (open(2) with `flags`, O_CLOEXEC added, and `mode` for a new file), trying again when a
// signal interrupts it. Fails with "open <path>: <reason>".
Result<FileDesc> open(const std::string& path, int flags, mode_t mode = 0);

// One read(2) of up to `n` bytes into `buf`, tried again when a signal interrupts it: the byte count, 0 at
// the end of the stream. Fails with "read <name>: <reason>".
Result<std::size_t> readSome(int fd, char* buf, std::size_t n, std::string_view name);

// Appends everything left in the stream `fd` to `out`. Fails with "read <name>: <reason>".
Error readAll(int fd, std::string& out, std::string_view name);

// Writes all of `data` to `fd`, continuing after partial writes and interruptions. A descriptor that
// another process left non-blocking and that is full (EAGAIN) is waited for until it takes more (poll),
// so nothing is dropped. Fails with "write <name>: <reason>". No lock is taken: for an output several
// threads write to, see output.h.
Error writeAll(int fd, std::string_view data, std::string_view name);

// Waits until `fd` may be written to (poll): 0, or the errno of a failed poll (EINTR when a signal
// came first).
int waitWritable(int fd);

// Like writeAll, at `offset` of the file (pwrite(2)), leaving the file offset as it was.
Error writeAllAt(int fd, std::string_view data, std::uint64_t offset, std::string_view name);

// Fills the `n` bytes at `out` from the kernel's random source (getrandom), or, on a kernel without it,
// from the C++ library's (std::random_device).
void randomBytes(void* out, std::size_t n);

// `n` characters drawn at random from letters and digits, from randomBytes, for names no one can guess in
// advance (temporary files).
std::string randomName(std::size_t n);

// Keeps the process from dumping core and from being traced by another user's debugger: for a process
// that holds secrets (a password, a token). Best effort: nothing to report when it cannot.
void forbidCoreDumps();

// Makes a pipe whose two ends are close-on-exec and above the standard descriptors, so that a child's
// dup2 onto 0, 1 and 2 can never overwrite one of them. Gives 0, or the errno of the failure.
int makePipe(FileDesc& readEnd, FileDesc& writeEnd);

}  // namespace kit::base::os
