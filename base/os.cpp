// Errors from errno, owned descriptors, pipes, and whole reads and writes.
#include "base/os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <random>

namespace kit::base::os {

// Wraps POSIX calls so that a failure becomes an Error whose text and code both come from the
// errno value. waitWritable and makePipe give the bare errno instead and leave the wording to
// their caller. Opening, reading and writing start again after EINTR, while close does not. Both
// whole-buffer writes share writeLoop and differ in the system call they pass to it.
std::string reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

ErrorCode errorCode(int err) {
  switch (err) {
    case ENOENT:
      return ErrorCode::kNotFound;
    case EEXIST:
      return ErrorCode::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::kPermission;
    default:
      return ErrorCode::kIO;
  }
}

Error error(std::string_view op, std::string_view what, int err) {
  return Errorf(errorCode(err), "{} {}: {}", op, what, reason(err));
}

FileDesc& FileDesc::operator=(FileDesc&& other) noexcept {
  // `other` lets go before the old descriptor is closed, so two objects never own the same one.
  if (this != &other) reset(other.release());
  return *this;
}

void FileDesc::reset(int fd) {
  // Resetting to the number already held must not close it, or the object would keep a dead
  // descriptor.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int FileDesc::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error FileDesc::close(std::string_view name) {
  if (fd_ < 0) return {};
  // Released before the call, so a failed close is not repeated by the destructor. Linux frees the
  // number even then, and a second close could hit a file another thread has just opened.
  int rc = ::close(release());
  return rc == 0 ? Error() : error("close", name, errno);
}

Result<FileDesc> open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is set in the call itself, leaving no moment in which another thread's fork and
    // exec could inherit the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error("open", path, errno);
  return FileDesc(fd);
}

Result<std::size_t> readSome(int fd, char* buf, std::size_t n, std::string_view name) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return error("read", name, errno);
  }
}

Error readAll(int fd, std::string& out, std::string_view name) {
  char buf[65536];
  for (;;) {
    auto n = readSome(fd, buf, sizeof buf, name);
    // What was read before the failure stays in `out`. On a pipe, the end comes only when every
    // write end is closed.
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

int waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, -1) < 0) return errno;
  // An error or hang-up state is left for the next write to report.
  return 0;
}

void randomBytes(void* out, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::size_t got = 0; got < n;) {
    ssize_t r = ::getrandom(bytes + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // No getrandom (a very old kernel): the library's own source of random bits.
      std::random_device rd;
      for (; got < n; ++got) bytes[got] = static_cast<unsigned char>(rd());
      return;
    }
    got += static_cast<std::size_t>(r);
  }
}

std::string randomName(std::size_t n) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kChars - 1;
  std::string out;
  unsigned char bytes[64];
  while (out.size() < n) {
    randomBytes(bytes, sizeof bytes);
    // Only bytes below the largest multiple of the alphabet's size, so that every character is as likely.
    for (std::size_t i = 0; i < sizeof bytes && out.size() < n; ++i) {
      if (bytes[i] < 256 / kCount * kCount) out += kChars[bytes[i] % kCount];
    }
  }
  return out;
}

int makePipe(FileDesc& readEnd, FileDesc& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  for (FileDesc* f : {&readEnd, &writeEnd}) {
    if (f->get() > STDERR_FILENO) continue;
    // If 0 and 1 were free, pipe2 may return just those; each is duplicated to the lowest free
    // number from 3 up, and reset closes the low one. On failure the caller's objects still own
    // both ends.
    int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    f->reset(moved);
  }
  return 0;
}

namespace {

// Writes all of `data` with `step` (which writes what it is given from where the last write ended and
// gives what write(2) gives), trying again after an interruption and, on a non-blocking descriptor, once
// it can take more.
template <typename Step>
Error writeLoop(int fd, std::string_view data, std::string_view name, Step step) {
  while (!data.empty()) {
    ssize_t n = step(data);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // An interrupted wait is no failure: the write is simply tried again, and waits again if
        // the descriptor is still full.
        if (int err = waitWritable(fd); err != 0 && err != EINTR) return error("write", name, err);
        continue;
      }
      return error("write", name, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Error writeAll(int fd, std::string_view data, std::string_view name) {
  return writeLoop(fd, data, name,
                   [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

Error writeAllAt(int fd, std::string_view data, std::uint64_t offset, std::string_view name) {
  return writeLoop(fd, data, name, [fd, &offset](std::string_view rest) {
    ssize_t n = ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset));
    // Moves in step with the data left: of 10 bytes at offset 100, a write of 4 leaves 6 for
    // offset 104. After an error it stays put, so the retry writes to the same place.
    if (n > 0) offset += static_cast<std::uint64_t>(n);
    return n;
  });
}

void forbidCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0); }

}  // namespace kit::base::os
