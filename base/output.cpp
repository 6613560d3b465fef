// Whole writes to shared outputs, under one lock per output descriptor.
#include "base/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/os.h"

namespace kit::os {
namespace {

// One lock per output descriptor. Descriptors share a lock when their numbers are equal modulo the
// table's size, which only ever makes one wait for the other.
std::mutex& outputLock(int fd) {
  static std::mutex locks[256];
  return locks[static_cast<unsigned>(fd) % 256];
}

// The name a failed write gives the descriptor.
std::string outputName(int fd) {
  return fd == 1 ? "/dev/stdout" : fd == 2 ? "/dev/stderr" : fmt::format("fd {}", fd);
}

}  // namespace

lockedOutput::lockedOutput(int fd) : fd_(fd), lock_(outputLock(fd)) {}

Error lockedOutput::write(std::string_view data) { return writeAll(fd_, data, outputName(fd_)); }

Error lockedOutput::write(std::span<const std::string_view> parts) {
  constexpr std::size_t kMaxParts = 64;  // far below IOV_MAX
  std::size_t next = 0;                  // the first part not yet wholly written
  std::size_t skipped = 0;               // how much of it is
  while (next < parts.size()) {
    iovec iov[kMaxParts];
    int count = 0;
    for (std::size_t i = next; i < parts.size() && count < static_cast<int>(kMaxParts); ++i) {
      std::string_view p = i == next ? parts[i].substr(skipped) : parts[i];
      if (p.empty()) continue;
      iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    if (count == 0) break;
    ssize_t n = ::writev(fd_, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("write", outputName(fd_), errno);
    }
    // Moves past what was written.
    auto left = static_cast<std::size_t>(n);
    while (next < parts.size() && left >= parts[next].size() - skipped) {
      left -= parts[next].size() - skipped;
      skipped = 0;
      ++next;
    }
    skipped += left;
  }
  return {};
}

Error writeOutput(int fd, std::string_view data) { return lockedOutput(fd).write(data); }

Error writeOutput(int fd, std::span<const std::string_view> parts) { return lockedOutput(fd).write(parts); }

}  // namespace kit::os
