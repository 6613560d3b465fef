// Whole writes to shared outputs, under one lock per output descriptor.
#include "base/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/os.h"

namespace kit::base::os {
namespace {

// One lock per output descriptor. Descriptors share a lock when their numbers are equal modulo the
// table's size, which only ever makes one wait for the other.
std::mutex& outputLock(int fd) {
  static std::mutex locks[256];
  return locks[static_cast<unsigned>(fd) % 256];
}

// Which outputs were given up, by the same slots as the locks.
std::atomic<bool>& givenUp(int fd) {
  static std::atomic<bool> flags[256];
  return flags[static_cast<unsigned>(fd) % 256];
}

// The name a failed write gives the descriptor.
std::string outputName(int fd) {
  return fd == 1 ? "/dev/stdout" : fd == 2 ? "/dev/stderr" : fmt::format("fd {}", fd);
}

Error givenUpError(int fd) {
  return Errorf(ErrorCode::kIO, "write {}: the output is not being read", outputName(fd));
}

// Which of the standard descriptors HoldClosedStandardDescriptors filled in.
std::atomic<bool> heldClosed[3];

// The error of a write to `fd` that failed with `err`. Standard output or error that is closed (or open
// for reading only, as HoldClosedStandardDescriptors leaves it) is said to be closed; EINVAL comes from
// a descriptor of another kind that took its number.
Error writeError(int fd, int err) {
  if ((fd == 1 || fd == 2) && (err == EBADF || (err == EINVAL && heldClosed[fd].load()))) {
    return Errorf(ErrorCode::kIO, "write {}: standard {} is closed", outputName(fd),
                  fd == 1 ? "output" : "error");
  }
  return error("write", outputName(fd), err);
}

// Since when the write under way to each output has moved no byte (steady clock, nanoseconds; 0 when no
// write is under way), by the same slots as the locks. Only the holder of the slot's lock changes it.
std::atomic<std::int64_t>& stalledSince(int fd) {
  static std::atomic<std::int64_t> since[256];
  return since[static_cast<unsigned>(fd) % 256];
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Marks a write under way to one output for the lifetime of the object (under the output's lock).
class WriteUnderWay {
 public:
  explicit WriteUnderWay(int fd) : since_(stalledSince(fd)) { moved(); }
  ~WriteUnderWay() { since_.store(0); }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;
  void moved() { since_.store(steadyNow()); }

 private:
  std::atomic<std::int64_t>& since_;
};

}  // namespace

LockedOutput::LockedOutput(int fd) : fd_(fd), lock_(outputLock(fd)) {}

Error LockedOutput::write(std::string_view data) {
  return write(std::span<const std::string_view>(&data, 1));
}

Error LockedOutput::write(std::span<const std::string_view> parts) {
  if (pipe_ < 0) {
    struct ::stat st {};
    pipe_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode) ? 1 : 0;
  }
  return pipe_ == 1 ? writeLinesToPipe(parts) : writeAllParts(parts);
}

std::size_t detail::pipeWriteLength(std::span<const std::string_view> parts, PartPlace from, bool midLine) {
  std::size_t left = 0;
  for (std::size_t i = from.part; i < parts.size(); ++i)
    left += parts[i].size() - (i == from.part ? from.offset : 0);
  if (!midLine && left <= PIPE_BUF) return left;
  std::size_t seen = 0, lastEnd = 0, firstEnd = 0;
  for (PartPlace a = from; a.part < parts.size() && (firstEnd == 0 || (!midLine && seen < PIPE_BUF));
       a = {a.part + 1, 0}) {
    std::string_view p = parts[a.part].substr(a.offset);
    if (!midLine && seen < PIPE_BUF) {
      std::string_view within = p.substr(0, PIPE_BUF - seen);
      if (const void* nl = ::memrchr(within.data(), '\n', within.size()))
        lastEnd = seen + static_cast<std::size_t>(static_cast<const char*>(nl) - within.data()) + 1;
    }
    if (firstEnd == 0) {
      if (const void* nl = std::memchr(p.data(), '\n', p.size()))
        firstEnd = seen + static_cast<std::size_t>(static_cast<const char*>(nl) - p.data()) + 1;
    }
    seen += p.size();
  }
  if (!midLine && lastEnd > 0) return lastEnd;
  return firstEnd > 0 ? firstEnd : left;
}

Error LockedOutput::writeLinesToPipe(std::span<const std::string_view> parts) {
  constexpr std::size_t kMaxParts = 64;
  std::string_view piece[kMaxParts];
  detail::PartPlace from{0, 0};
  while (from.part < parts.size()) {
    const std::size_t take = detail::pipeWriteLength(parts, from, midLine_);
    if (take == 0) break;
    // The parts of the write, from `from` on, `take` bytes in all.
    std::size_t count = 0, got = 0;
    detail::PartPlace a = from;
    for (; got < take && count < kMaxParts; a = {a.part + 1, 0}) {
      std::string_view p = parts[a.part].substr(a.offset, take - got);
      if (!p.empty()) piece[count++] = p;
      got += p.size();
      if (a.offset + p.size() < parts[a.part].size()) {
        a.offset += p.size();
        break;
      }
    }
    if (Error err = writeAllParts({piece, count}); !err.ok()) return err;
    midLine_ = piece[count - 1].back() != '\n';
    from = a;
  }
  return {};
}

Error LockedOutput::writeAllParts(std::span<const std::string_view> parts) {
  constexpr std::size_t kMaxParts = 64;  // far below IOV_MAX
  std::size_t next = 0;                  // the first part not yet wholly written
  std::size_t skipped = 0;               // how much of it is
  WriteUnderWay underWay(fd_);
  while (next < parts.size()) {
    iovec iov[kMaxParts];
    int count = 0;
    for (std::size_t i = next; i < parts.size() && count < static_cast<int>(kMaxParts); ++i) {
      std::string_view p = i == next ? parts[i].substr(skipped) : parts[i];
      if (p.empty()) continue;
      iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    if (count == 0) break;
    if (givenUp(fd_).load(std::memory_order_relaxed)) return givenUpError(fd_);
    ssize_t n = ::writev(fd_, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Left non-blocking by another process and full: wait until it takes more.
        if (int err = waitWritable(fd_); err != 0 && err != EINTR) return writeError(fd_, err);
        continue;
      }
      return writeError(fd_, errno);
    }
    // Moves past what was written.
    underWay.moved();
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

Error writeOutput(int fd, std::string_view data) {
  if (givenUp(fd).load(std::memory_order_relaxed)) return givenUpError(fd);
  return LockedOutput(fd).write(data);
}

void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDONLY);  // the lowest free number: this one, as the lower ones are open
    if (null < 0) continue;
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
    heldClosed[fd].store(true);
  }
}

void GiveUpOutput(int fd) { givenUp(fd).store(true); }

bool OutputGivenUp(int fd) { return givenUp(fd).load(); }

bool OutputStalled(int fd, std::chrono::milliseconds atLeast) {
  std::int64_t since = stalledSince(fd).load();
  return since != 0 && steadyNow() - since >= std::chrono::nanoseconds(atLeast).count();
}

Error writeOutput(int fd, std::span<const std::string_view> parts) {
  if (givenUp(fd).load(std::memory_order_relaxed)) return givenUpError(fd);
  return LockedOutput(fd).write(parts);
}

}  // namespace kit::base::os
