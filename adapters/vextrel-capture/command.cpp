// The tool's run: the signals, the start, the wait with signals forwarded and the kill after the grace
// time, and the reading of what the tool left in its streams.
#include "adapters/vextrel-capture/command.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "adapters/vextrel-capture/output_readers.h"
#include "adapters/vextrel-capture/pipes.h"
#include "adapters/vextrel-capture/tool_process.h"
#include "base/os.h"
#include "base/output.h"
#include "log/log.h"
#include "sdk/signals.h"

namespace vextrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void onChild(int) {}

// While alive: the cancel signals are watched (see sdk/signals.h; the program watches them from its start,
// a test of this step only while it runs), and SIGCHLD is blocked in the calling thread (and in the threads
// it starts) and read from a signalfd instead, with a handler so that the tool's end is kept for waitpid
// even where SIGCHLD was ignored. On destruction the signal mask and SIGCHLD's action are restored, and a
// watch of its own is ended (forgetting what it took: the run's result says it).
class SignalGuard {
 public:
  SignalGuard() {
    ownWatch_ = !kit::sdk::WatchingCancelSignals();
    if (ownWatch_) {
      if (kit::base::Error err = kit::sdk::WatchCancelSignals(); !err.ok()) {
        err_ = err;
        ownWatch_ = false;
        return;
      }
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, &oldChild_);
    ::pthread_sigmask(SIG_BLOCK, &child, &oldMask_);
    childSet_ = true;
    childFd_.reset(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!childFd_) err_ = kit::base::os::error("signalfd", "SIGCHLD", errno);
  }
  ~SignalGuard() {
    if (childSet_) {
      childFd_.reset();
      ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
      ::sigaction(SIGCHLD, &oldChild_, nullptr);
    }
    if (ownWatch_) kit::sdk::StopWatchingCancelSignals();
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // Why the guard could not be set up; no error when it was.
  const kit::base::Error& error() const { return err_; }
  // Readable while a cancel signal, or the end of a child, is pending.
  int cancelFd() const { return kit::sdk::CancelSignalFd(); }
  int childFd() const { return childFd_.get(); }
  // The next pending cancel signal, taken; 0 when none is pending.
  int takeCancel() { return kit::sdk::TakeCancelSignal(); }
  // Takes the notices of children that ended.
  void takeChildren() {
    signalfd_siginfo si;
    while (::read(childFd_.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    }
  }

 private:
  bool ownWatch_ = false;
  bool childSet_ = false;
  sigset_t oldMask_;
  struct sigaction oldChild_ {};
  kit::base::os::FileDesc childFd_;
  kit::base::Error err_;
};

// Sends `sig` to the tool's process group, or to the tool alone should it have no group of its own.
void signalTool(pid_t pid, int sig) {
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

int millisUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// What the run knows about cancel signals: the first one forwarded to the tool and when, and whether the
// tool's group had to be killed.
struct CancelState {
  int first = 0;
  int count = 0;
  Clock::time_point at;
  bool afterExit = false;  // it came once the tool had exited
  bool killed = false;

  void note(int sig, bool toolExited) {
    if (count++ != 0) return;
    first = sig;
    at = Clock::now();
    afterExit = toolExited;
  }
};

// Waits for the tool, forwarding the cancel signals to its process group meanwhile; `grace` after the
// first of them, the group is killed. Gives the wait status, or the errno of a failed wait. It logs
// nothing: while the readers write, the output may not take more (the readers may be waiting on it).
std::pair<int, int> waitForTool(pid_t pid, SignalGuard& guard, milliseconds grace, CancelState& cancel) {
  bool& killed = cancel.killed;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {status, 0};
    if (r < 0 && errno != EINTR) return {0, errno};
    guard.takeChildren();
    for (int sig; (sig = guard.takeCancel()) != 0;) {
      signalTool(pid, sig);
      cancel.note(sig, false);
    }
    const std::optional<Clock::time_point> killAt =
        cancel.first ? std::optional(cancel.at + grace) : std::nullopt;
    if (killAt && !killed && Clock::now() >= *killAt) {
      signalTool(pid, SIGKILL);
      killed = true;
    }
    // SIGCHLD wakes this up; the tick only guards against a notification lost elsewhere.
    int timeout = 1000;
    if (killAt && !killed) timeout = std::min(timeout, millisUntil(*killAt));
    pollfd p[2] = {{guard.childFd(), POLLIN, 0}, {guard.cancelFd(), POLLIN, 0}};
    ::poll(p, 2, timeout);
  }
}

// Waits until both readers have stopped. A cancel signal meanwhile makes them relay what their streams
// hold and stop at once. After a cancel, should they still be writing to an output that does not take
// it (a log collector that stopped reading), the output is given up at a second signal, or once `grace`
// has passed since the first and the output has taken nothing for a second: their writes fail and they
// stop. An output that keeps taking what is written is never given up, however slow.
void waitForReaders(OutputReaders& rd, SignalGuard& guard, milliseconds grace, CancelState& cancel) {
  if (cancel.first) rd.finish();
  bool givenUp = false;
  while (!rd.done()) {
    const bool graceOver = cancel.first && Clock::now() >= cancel.at + grace;
    if (!givenUp && cancel.first &&
        (cancel.count > 1 ||
         (graceOver && kit::base::os::OutputStalled(STDOUT_FILENO, milliseconds(1000))))) {
      kit::base::os::GiveUpOutput(STDOUT_FILENO);
      givenUp = true;
    }
    if (givenUp) {
      rd.interrupt();  // again: the signal may have come just before a write started waiting
      pollfd p{rd.doneFd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    // After the grace time, whether the output still takes anything is looked at again and again.
    int timeout = !cancel.first ? -1 : graceOver ? 50 : millisUntil(cancel.at + grace);
    pollfd fds[2] = {{rd.doneFd(), POLLIN, 0}, {guard.cancelFd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      rd.finish();
      break;
    }
    for (int sig; (sig = guard.takeCancel()) != 0;) {
      cancel.note(sig, true);
      rd.finish();
    }
  }
}

RunFailure endOf(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "exit status {}", code), code};
  }
  if (WIFSIGNALED(status)) {
    return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "signal: {}", ::strsignal(WTERMSIG(status))),
            -1};
  }
  return {kit::base::Errorf(kit::base::ErrorCode::kUnknown, "unexpected wait status {}", status), -1};
}

}  // namespace

RunTiming timingFromEnvironment() {
  const char* v = std::getenv(kTimingVar);
  if (!v) return {};
  std::string_view s = v;
  long long ms[3];
  for (int i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms[i]);
    if (ec != std::errc() || ms[i] < 0) return {};
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    if (i < 2) {
      if (s.empty() || s[0] != ',') return {};
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return {};
  return {milliseconds(ms[0]), milliseconds(ms[1]), milliseconds(ms[2])};
}

RunFailure Command::Run() {
  auto startFailure = [this](int err) { return RunFailure{kit::base::os::error("start", name_, err), {}}; };
  const RunTiming timing = timingFromEnvironment();

  SignalGuard guard;  // before any thread exists, so the readers inherit the mask
  if (!guard.error().ok()) return {kit::base::Error::Wrap("start " + name_, guard.error()), {}};
  Subreaper reaper;  // what the tool leaves behind when its parent ends is handed to us
  // Kills the tool's group should this process be killed outright. Started before the output pipes are
  // made, so that it never holds them, not even for the moment it takes to close what it was given.
  GroupSupervisor supervisor;
  if (supervisor.error() != 0) return startFailure(supervisor.error());
  kit::base::os::FileDesc outRead, outWrite, errRead, errWrite;
  for (int err : {makePipe(outRead, outWrite), makePipe(errRead, errWrite)}) {
    if (err != 0) return startFailure(err);
  }
  sigset_t defaults = kit::sdk::WatchedSignals();
  sigaddset(&defaults, SIGCHLD);
  pid_t pid = 0;
  // From this thread, which waits for the tool: the tool's kill on this process's death is bound to it.
  if (int err = startTool(name_, args_, outWrite.get(), errWrite.get(), defaults,
                          kit::sdk::MaskBeforeWatching(), supervisor.fd(), pid)) {
    return startFailure(err);
  }
  outWrite.reset();  // only the tool (and what it starts) holds the write ends now
  errWrite.reset();

  std::optional<OutputReaders> rd;
  try {
    rd.emplace(outRead.get(), errRead.get(), out_, err_, timing.quiet, timing.limit);
  } catch (const std::system_error& e) {
    signalTool(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    endLeftovers(pid, supervisor.pid(), milliseconds(0));
    return startFailure(e.code().value());
  }

  CancelState cancel;
  auto [status, waitErr] = waitForTool(pid, guard, timing.grace, cancel);

  // The tool has exited: everything it wrote is in the streams and is relayed, however slowly standard
  // output takes it. Only what it started may hold them open beyond that.
  rd->toolExited();
  waitForReaders(*rd, guard, timing.grace, cancel);
  const bool stillOpen = rd->join();
  if (cancel.killed) {
    kit::log::Warnf("the tool has not exited {:g}s after the signal: killing it and what it started",
                    static_cast<double>(timing.grace.count()) / 1000);
  }
  if (stillOpen && !kit::base::os::OutputGivenUp(STDOUT_FILENO)) {
    kit::log::Warn(
        "processes left running by the tool still hold its output open: what they write is no longer "
        "relayed");
  }
  // Nothing the tool started outlives the run.
  if (endLeftovers(pid, supervisor.pid(), std::min(timing.grace, milliseconds(kLeftoverGraceMillis)))) {
    kit::log::Warn("processes started by the tool were still running at the end of the run: they were ended");
  }
  supervisor.release();
  for (int sig; (sig = guard.takeCancel()) != 0;) cancel.note(sig, true);  // came as the readers stopped

  if (waitErr != 0) return {kit::base::os::error("wait", name_, waitErr), -1};
  RunFailure end = endOf(status);
  if (end.err.ok() && cancel.first != 0) {
    // A cancelled run never succeeds, whatever the tool made of the signal.
    return {kit::base::Errorf(kit::base::ErrorCode::kCancelled, "cancelled by signal: {}{}",
                              ::strsignal(cancel.first), cancel.afterExit ? " after the tool exited" : ""),
            {}};
  }
  return end;
}

std::unique_ptr<runner> makeNewCommand(kit::log::LogWriter& out, kit::log::LogWriter& err,
                                       const std::string& name, const std::vector<std::string>& args) {
  return std::make_unique<Command>(out, err, name, args);
}

}  // namespace vextrel
