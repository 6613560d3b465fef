// The reader threads of the tool's two output streams and when they stop.
#include "adapters/vextrel-capture/output_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vextrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunk = 64 * 1024;

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void check(int err) {
  if (err != 0) throw std::system_error(err, std::generic_category());
}

// Relays what `fd` holds at this moment (and no more: a writer that never pauses cannot keep the reader
// here). True when the stream has ended: no writer holds it any more.
bool relayReadable(int fd, kit::log::LogWriter& w, char* buf) {
  int avail = 0;
  if (::ioctl(fd, FIONREAD, &avail) != 0) avail = 0;
  while (avail > 0) {
    ssize_t n = ::read(fd, buf, std::min<std::size_t>(static_cast<std::size_t>(avail), kChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return true;
    w.Write(buf, static_cast<std::size_t>(n));
    avail -= static_cast<int>(n);
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace

OutputReaders::OutputReaders(int outFd, int errFd, kit::log::LogWriter& out, kit::log::LogWriter& err,
                             milliseconds quiet, milliseconds limit)
    : quiet_(quiet), limit_(limit) {
  check(makePipe(exitedRead_, exitedWrite_));
  check(makePipe(finishRead_, finishWrite_));
  check(makePipe(doneRead_, doneWrite_));
  if (::fcntl(doneRead_.get(), F_SETFL, O_NONBLOCK) != 0) check(errno);
  auto run = [this](int i, int fd, kit::log::LogWriter& w) {
    stillOpen_[i] = !relay(fd, w);
    char b = 1;
    (void)!::write(doneWrite_.get(), &b, 1);
  };
  threads_[0] = std::thread(run, 0, outFd, std::ref(out));
  try {
    threads_[1] = std::thread(run, 1, errFd, std::ref(err));
  } catch (...) {
    finish();
    threads_[0].join();
    throw;
  }
}

OutputReaders::~OutputReaders() {
  if (threads_[0].joinable() || threads_[1].joinable()) {
    finish();
    join();
  }
}

void OutputReaders::toolExited() {
  const std::int64_t now = nowNanos();
  lastActive_ = now;
  exitedAt_ = now;
  char b = 1;
  (void)!::write(exitedWrite_.get(), &b, 1);
}

void OutputReaders::finish() {
  finish_ = true;
  char b = 1;
  (void)!::write(finishWrite_.get(), &b, 1);
}

void OutputReaders::interrupt() {
  static const bool kInstalled = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait ends with EINTR
    return ::sigaction(SIGURG, &sa, nullptr) == 0;
  }();
  if (!kInstalled) return;
  for (std::thread& t : threads_) {
    if (t.joinable()) ::pthread_kill(t.native_handle(), SIGURG);
  }
}

bool OutputReaders::done() {
  char b[2];
  for (ssize_t n; stopped_ < 2 && (n = ::read(doneRead_.get(), b, sizeof b)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    stopped_ += static_cast<int>(n);
  }
  return stopped_ >= 2;
}

bool OutputReaders::join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  return stillOpen_[0] || stillOpen_[1];
}

bool OutputReaders::relay(int fd, kit::log::LogWriter& w) {
  char buf[kChunk];
  // Read without blocking: while the stream has more than a chunk, each round is one read; a read that
  // gets less has emptied it, and the wait below comes next. (Should the stream stay blocking, each read
  // follows a wait.)
  const int flags = ::fcntl(fd, F_GETFL);
  const bool nonBlocking = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  bool readable = nonBlocking;
  while (!finish_) {
    int timeout = -1;
    const std::int64_t exitedAt = exitedAt_;
    if (exitedAt >= 0) {
      // Relaying a chunk may take long when standard output is slow: the limit is looked at each time.
      const std::int64_t now = nowNanos();
      auto left = std::chrono::nanoseconds(exitedAt + std::chrono::nanoseconds(limit_).count() - now);
      if (left.count() <= 0) break;
      // Quiet is counted from what either stream gave last.
      auto quietLeft = std::chrono::nanoseconds(lastActive_ + std::chrono::nanoseconds(quiet_).count() - now);
      if (quietLeft.count() <= 0 && !readable) break;
      auto wait = std::max<std::chrono::nanoseconds>(std::min(quietLeft, left), std::chrono::nanoseconds(0));
      timeout = static_cast<int>(std::chrono::ceil<milliseconds>(wait).count());
    }
    if (readable) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        if (exitedAt >= 0) lastActive_ = nowNanos();
        w.Write(buf, static_cast<std::size_t>(n));
        readable = nonBlocking && n == static_cast<ssize_t>(sizeof buf);
        continue;
      }
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return true;
      readable = false;  // empty: wait below
    }
    pollfd fds[3] = {
        {fd, POLLIN, 0}, {finishRead_.get(), POLLIN, 0}, {exitedAt >= 0 ? -1 : exitedRead_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) continue;           // quiet or the limit: looked at above, with the other stream
    if (fds[0].revents == 0) continue;  // told that the tool exited or to finish: looked at above
    readable = true;
  }
  return relayReadable(fd, w, buf);
}

}  // namespace vextrel
