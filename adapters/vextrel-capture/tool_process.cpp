// The tool's run: the start through the Env, the two reader threads and when they stop, the wait with
// the first signal forwarded and the kill at a second one or after the grace time, the reaping of what
// ends meanwhile, and the reading of what the tool left in its streams.
#include "adapters/vextrel-capture/tool_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/os.h"
#include "base/signals.h"
#include "log/log.h"

namespace vextrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The two threads that relay the tool's standard output and standard error into their line writers, and
// the rules by which they stop: at the end of their stream; after the tool's exit, once both streams
// have been quiet for a while or at the latest a fixed time after the exit; or when told to. Only
// Command::Run's thread calls the operations below. The readers own their threads and wake-up pipes; the
// descriptors and writers they are given stay the caller's and must outlive them.
class OutputReaders {
 public:
  // Starts both readers on the read ends `outFd` and `errFd`, which stay the caller's. After the tool's
  // exit a reader stops when neither stream (of those still open) gave anything for `quiet`, or `limit`
  // after the exit; it first relays everything its stream holds at that moment. The two streams are
  // watched as one: nothing that one carries while the other is still active is dropped. Throws
  // std::system_error (with no thread left running) when a thread or a pipe cannot be made.
  OutputReaders(int outFd, int errFd, kit::log::LogWriter& out, kit::log::LogWriter& err,
                std::chrono::milliseconds quiet, std::chrono::milliseconds limit, kit::base::Env& env);
  // Stops and joins the readers if join was not called.
  ~OutputReaders();
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  // The tool has exited: from now on the bounds above apply.
  void toolExited();
  // Each reader relays what its stream holds now and stops.
  void finish();
  // Interrupts what each reader waits for (kit::base::os::InterruptThread), so that a write waiting on
  // an output that was given up (env.standardOutput().GiveUp()) fails. A reader may start such a wait
  // just after: call it again until done().
  void interrupt();
  // Readable once both readers have stopped (then done() is true).
  int doneFd() const { return doneRead_.get(); }
  bool done();
  // Waits for both readers. Whether one of them stopped while its stream was still open (something the
  // tool started still holds it).
  bool join();

 private:
  // Relays `fd` into `w` until it stops; true when the stream reached its end.
  bool relay(int fd, kit::log::LogWriter& w);

  // The nanoseconds of the Env's clock now.
  std::int64_t nowNanos() const;

  std::chrono::milliseconds quiet_, limit_;
  kit::base::Env& env_;
  // When the tool exited (the Env's clock, nanoseconds; -1 while it runs), and whether to finish now. Each
  // is also told through a pipe, written once and never read, so that a reader waiting in poll wakes up.
  std::atomic<std::int64_t> exitedAt_{-1};
  // When either stream last gave something after the tool's exit (the exit itself at first).
  std::atomic<std::int64_t> lastActive_{-1};
  std::atomic<bool> finish_{false};
  kit::base::os::FileDesc exitedRead_, exitedWrite_, finishRead_, finishWrite_;
  kit::base::os::FileDesc doneRead_, doneWrite_;  // one byte from each reader as it stops
  int stopped_ = 0;
  bool stillOpen_[2] = {false, false};
  std::thread threads_[2];
};

constexpr std::size_t kChunk = 64 * 1024;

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

OutputReaders::OutputReaders(int outFd, int errFd, kit::log::LogWriter& out, kit::log::LogWriter& err,
                             milliseconds quiet, milliseconds limit, kit::base::Env& env)
    : quiet_(quiet), limit_(limit), env_(env) {
  check(kit::base::os::makePipe(exitedRead_, exitedWrite_));
  check(kit::base::os::makePipe(finishRead_, finishWrite_));
  check(kit::base::os::makePipe(doneRead_, doneWrite_));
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

std::int64_t OutputReaders::nowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(env_.now().time_since_epoch()).count();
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
  for (std::thread& t : threads_) {
    if (t.joinable()) kit::base::os::InterruptThread(t.native_handle());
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

// While alive, the cancel signals are watched (see base/env.h; the program watches them from its start, a
// test of this step only while it runs): a watch of its own is started when there is none, and ended on
// destruction (forgetting what it took: the run's result says it).
class CancelWatch {
 public:
  explicit CancelWatch(kit::base::Env& env) : env_(env) {
    if (env_.watchingCancelSignals()) return;
    err_ = env_.watchCancelSignals();
    own_ = err_.ok();
  }
  ~CancelWatch() {
    if (own_) env_.stopWatchingCancelSignals();
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Why the watch could not be had; no error when it was.
  const kit::base::Error& error() const { return err_; }

 private:
  kit::base::Env& env_;
  bool own_ = false;
  kit::base::Error err_;
};

int millisUntil(kit::base::Env& env, Clock::time_point t) {
  auto left = std::chrono::ceil<milliseconds>(t - env.now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// What the run knows about cancel signals: the first one and when it came, how many came, and whether
// the tool's group had to be killed (after the grace time, or at a second signal).
struct CancelState {
  int first = 0;
  int count = 0;
  Clock::time_point at;
  bool afterExit = false;  // the first came once the tool had exited
  bool killed = false;
  bool killedAtSecond = false;

  // Notes a signal; true for the first one.
  bool note(int sig, bool toolExited, Clock::time_point now) {
    if (count++ != 0) return false;
    first = sig;
    at = now;
    afterExit = toolExited;
    return true;
  }
};

// Waits for the tool, reaping what ends meanwhile. The first cancel signal is forwarded to the tool's
// process group (continued, should it have been stopped) and `onCancel` runs at once; a second one kills
// the group at once, and so does `grace` after the first. Gives the wait status, or the error of a failed
// wait. It logs nothing: while the readers write, the output may not take more (the readers may be
// waiting on it).
std::pair<int, kit::base::Error> waitForTool(kit::base::Process& tool, kit::base::Env& env,
                                             milliseconds grace, CancelState& cancel,
                                             const std::function<void()>& onCancel) {
  auto kill = [&](bool atSecond) {
    tool.signal(SIGKILL);
    cancel.killed = true;
    cancel.killedAtSecond = atSecond;
  };
  for (;;) {
    auto ended = tool.wait(false);
    if (!ended.ok()) return {0, ended.error()};
    if (*ended) return {**ended, {}};
    for (int sig; (sig = env.takeCancelSignal()) != 0;) {
      if (cancel.note(sig, false, env.now())) {
        tool.signal(sig);
        tool.signal(SIGCONT);  // a stopped group takes the signal only once it goes on
        if (onCancel) onCancel();
      } else if (!cancel.killed) {
        kill(true);
      }
    }
    const std::optional<Clock::time_point> killAt =
        cancel.first ? std::optional(cancel.at + grace) : std::nullopt;
    if (killAt && !cancel.killed && env.now() >= *killAt) kill(false);
    // The end of the tool or of a process handed to this one wakes this up; the tick only guards against
    // a notification lost elsewhere.
    int timeout = 1000;
    if (killAt && !cancel.killed) timeout = std::min(timeout, millisUntil(env, *killAt));
    pollfd p[2] = {{tool.endFd(), POLLIN, 0}, {env.cancelSignalFd(), POLLIN, 0}};
    ::poll(p, 2, timeout);
  }
}

// How long a write to standard output must have moved nothing, once a cancel came, for the output to be
// given up: its reader has stopped reading.
constexpr milliseconds kStalledOutput{1000};

// Waits until both readers have stopped, reaping what ends meanwhile. A cancel signal makes them relay
// what their streams hold and stop at once (the first one also runs `onCancel`). After a cancel, should
// they be writing to an output that takes nothing (a log collector that stopped reading), the output is
// given up once a write to it has moved nothing for kStalledOutput: their writes fail and they stop. An
// output that keeps taking what is written is never given up, however slow, whatever signals come.
void waitForReaders(OutputReaders& rd, kit::base::Process& tool, kit::base::Env& env, CancelState& cancel,
                    const std::function<void()>& onCancel) {
  if (cancel.first) rd.finish();
  bool givenUp = false;
  while (!rd.done()) {
    if (!givenUp && cancel.first && env.standardOutput().Stalled(kStalledOutput)) {
      env.standardOutput().GiveUp();
      givenUp = true;
    }
    if (givenUp) {
      rd.interrupt();  // again: the signal may have come just before a write started waiting
      pollfd p{rd.doneFd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    // After a cancel, whether the output still takes anything is looked at again and again.
    pollfd fds[3] = {{rd.doneFd(), POLLIN, 0}, {env.cancelSignalFd(), POLLIN, 0}, {tool.endFd(), POLLIN, 0}};
    if (::poll(fds, 3, cancel.first ? 50 : -1) < 0 && errno != EINTR) {
      rd.finish();
      break;
    }
    if (fds[2].revents != 0) (void)tool.wait(false);  // reaps what ended
    for (int sig; (sig = env.takeCancelSignal()) != 0;) {
      if (cancel.note(sig, true, env.now()) && onCancel) onCancel();
      rd.finish();
    }
  }
}

// The processes of `left` as a warning names them: "pid 12 (make -j8), pid 15 (sleep 300)", the first
// kNamedLeftovers of them and how many more.
constexpr std::size_t kNamedLeftovers = 10;
std::string namesOf(const std::vector<kit::base::Leftover>& left) {
  std::string out;
  for (std::size_t i = 0; i < left.size() && i < kNamedLeftovers; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("pid {}", left[i].pid);
    if (!left[i].command.empty()) out += fmt::format(" ({})", left[i].command);
  }
  if (left.size() > kNamedLeftovers) out += fmt::format(" and {} more", left.size() - kNamedLeftovers);
  return out;
}

RunFailure endOf(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "exit status {}", code), code};
  }
  if (WIFSIGNALED(status)) {
    return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "the Vextrel tool was killed by signal {} ({})",
                              WTERMSIG(status), ::strsignal(WTERMSIG(status))),
            -1};
  }
  return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "unexpected wait status {}", status), -1};
}

}  // namespace

RunFailure Command::Run() {
  // Before any thread exists, so that the readers inherit the mask.
  CancelWatch watch(env_);
  if (!watch.error().ok()) return {kit::base::Error::Wrap("start " + name_, watch.error()), {}};
  auto started = env_.startProcess(name_, args_, start_);
  if (!started.ok()) return {started.error(), {}};
  kit::base::Process& tool = **started;

  std::optional<OutputReaders> rd;
  try {
    rd.emplace(tool.outFd(), tool.errFd(), out_, err_, timing_.quiet, timing_.limit, env_);
  } catch (const std::system_error& e) {
    // The run cannot be relayed: the tool is ended and reaped, and the start failure is what is said.
    tool.signal(SIGKILL);
    (void)tool.wait(true);
    (void)tool.endLeftovers(milliseconds(0));
    return {kit::base::os::error("start", name_, e.code().value()), {}};
  }

  CancelState cancel;
  auto [status, waitErr] = waitForTool(tool, env_, timing_.grace, cancel, onCancel_);

  // The tool has exited: everything it wrote is in the streams and is relayed, however slowly standard
  // output takes it. Only what it started may hold them open beyond that.
  rd->toolExited();
  waitForReaders(*rd, tool, env_, cancel, onCancel_);
  const bool stillOpen = rd->join();
  if (cancel.killedAtSecond) {
    kit::log::Warn("a second signal came: killing the tool and what it started");
  } else if (cancel.killed) {
    kit::log::Warnf("the tool has not exited {:g}s after the signal: killing it and what it started",
                    static_cast<double>(timing_.grace.count()) / 1000);
  }
  if (stillOpen && !env_.standardOutput().GivenUp()) {
    kit::log::Warn(
        "processes left running by the tool still hold its output open: what they write is no longer "
        "relayed");
  }
  // Nothing the tool started outlives the run; after a cancel the runner's budget is short, and after a
  // second signal there is no time at all.
  milliseconds leftoverGrace = std::min(timing_.grace, milliseconds(kLeftoverGraceMillis));
  if (cancel.count > 1) {
    leftoverGrace = milliseconds(0);
  } else if (cancel.first) {
    leftoverGrace = std::min(leftoverGrace, milliseconds(kCancelledLeftoverGraceMillis));
  }
  if (std::vector<kit::base::Leftover> left = tool.endLeftovers(leftoverGrace); !left.empty()) {
    kit::log::Warnf(
        "processes started by the tool were still running at the end of the run: they were ended: {}",
        namesOf(left));
  }
  // Signals that came as the readers stopped.
  for (int sig; (sig = env_.takeCancelSignal()) != 0;) {
    if (cancel.note(sig, true, env_.now()) && onCancel_) onCancel_();
  }

  if (!waitErr.ok()) return {waitErr, -1};
  RunFailure end = endOf(status);
  if (end.err.ok() && cancel.first != 0) {
    // A cancelled run never succeeds, whatever the tool made of the signal.
    return {kit::base::Errorf(kit::base::ErrorCode::kCancelled, "cancelled by signal: {}{}",
                              ::strsignal(cancel.first), cancel.afterExit ? " after the tool exited" : ""),
            {}};
  }
  return end;
}

}  // namespace vextrel
