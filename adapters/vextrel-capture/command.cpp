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
#include "log/log.h"

namespace vextrel {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kForwarded[] = {SIGHUP, SIGINT, SIGTERM};

void onChild(int) {}

// While alive: SIGCHLD and the forwarded signals are blocked in the calling thread (and in the threads
// it starts) and read from a signalfd instead; SIGCHLD has a handler so that the tool's end is kept for
// waitpid even where SIGCHLD was ignored. On destruction, forwarded signals still pending are consumed
// (the run has looked at every signal that came while it could act on it) and the signal mask and
// SIGCHLD's action are restored.
class signalGuard {
 public:
  signalGuard() {
    sigemptyset(&forwarded_);
    for (int s : kForwarded) {
      struct sigaction cur {};
      if (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_IGN) sigaddset(&forwarded_, s);
    }
    sigset_t waitSet = forwarded_;
    sigaddset(&waitSet, SIGCHLD);
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, &oldChild_);
    ::pthread_sigmask(SIG_BLOCK, &waitSet, &oldMask_);
    fd_.reset(::signalfd(-1, &waitSet, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) err_ = errno;
  }
  ~signalGuard() {
    fd_.reset();
    timespec zero{0, 0};
    while (::sigtimedwait(&forwarded_, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    ::sigaction(SIGCHLD, &oldChild_, nullptr);
  }
  signalGuard(const signalGuard&) = delete;
  signalGuard& operator=(const signalGuard&) = delete;

  // Readable while a signal is pending; -1 when none could be made (error() says why).
  int fd() const { return fd_.get(); }
  int error() const { return err_; }
  // The next pending signal, taken; 0 when none is pending.
  int take() {
    signalfd_siginfo si;
    for (;;) {
      ssize_t n = ::read(fd_.get(), &si, sizeof si);
      if (n == static_cast<ssize_t>(sizeof si)) return static_cast<int>(si.ssi_signo);
      if (n < 0 && errno == EINTR) continue;
      return 0;
    }
  }
  const sigset_t& forwarded() const { return forwarded_; }
  const sigset_t& oldMask() const { return oldMask_; }

 private:
  sigset_t forwarded_;
  sigset_t oldMask_;
  struct sigaction oldChild_ {};
  kit::os::fileDesc fd_;
  int err_ = 0;
};

// Sends `sig` to the tool's process group, or to the tool alone should it have no group of its own.
void signalTool(pid_t pid, int sig) {
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

int millisUntil(clock::time_point t) {
  auto left = std::chrono::ceil<milliseconds>(t - clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for the tool, forwarding the signals of `guard` to its process group meanwhile; `grace` after the
// first of them, the group is killed. Gives the wait status, or the errno of a failed wait.
std::pair<int, int> waitForTool(pid_t pid, signalGuard& guard, milliseconds grace) {
  std::optional<clock::time_point> killAt;
  bool killed = false;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {status, 0};
    if (r < 0 && errno != EINTR) return {0, errno};
    for (int sig; (sig = guard.take()) != 0;) {
      if (sig == SIGCHLD) continue;
      signalTool(pid, sig);
      if (!killAt) killAt = clock::now() + grace;
    }
    if (killAt && !killed && clock::now() >= *killAt) {
      kit::log::Warnf("the tool has not exited {:g}s after the signal: killing it and what it started",
                      static_cast<double>(grace.count()) / 1000);
      signalTool(pid, SIGKILL);
      killed = true;
    }
    // SIGCHLD wakes this up; the tick only guards against a notification lost elsewhere.
    int timeout = 1000;
    if (killAt && !killed) timeout = std::min(timeout, millisUntil(*killAt));
    pollfd p{guard.fd(), POLLIN, 0};
    ::poll(&p, 1, timeout);
  }
}

// Waits until both readers have stopped. A forwarded signal meanwhile makes them relay what their
// streams hold and stop at once; it is given back (0: none came).
int waitForReaders(outputReaders& rd, signalGuard& guard) {
  int cancel = 0;
  while (!rd.done()) {
    pollfd fds[2] = {{rd.doneFd(), POLLIN, 0}, {cancel ? -1 : guard.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      rd.finish();
      break;
    }
    for (int sig; !cancel && (sig = guard.take()) != 0;) {
      if (sig == SIGCHLD) continue;
      cancel = sig;
      rd.finish();
    }
  }
  return cancel;
}

runFailure endOf(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return {kit::Errorf("exit status {}", code), code};
  }
  if (WIFSIGNALED(status)) return {kit::Errorf("signal: {}", ::strsignal(WTERMSIG(status))), -1};
  return {kit::Errorf("unexpected wait status {}", status), -1};
}

}  // namespace

runTiming timingFromEnvironment() {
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

runFailure command::Run() {
  auto startFailure = [this](int err) { return runFailure{kit::os::error("start", name_, err), {}}; };
  const runTiming timing = timingFromEnvironment();

  signalGuard guard;  // before any thread exists, so the readers inherit the mask
  if (guard.fd() < 0) return startFailure(guard.error());
  kit::os::fileDesc outRead, outWrite, errRead, errWrite;
  for (int err : {makePipe(outRead, outWrite), makePipe(errRead, errWrite)}) {
    if (err != 0) return startFailure(err);
  }
  sigset_t defaults = guard.forwarded();
  sigaddset(&defaults, SIGCHLD);
  pid_t pid = 0;
  // From this thread, which waits for the tool: the tool's kill on this process's death is bound to it.
  if (int err = startTool(name_, args_, outWrite.get(), errWrite.get(), defaults, guard.oldMask(), pid)) {
    return startFailure(err);
  }
  outWrite.reset();  // only the tool (and what it starts) holds the write ends now
  errWrite.reset();

  std::optional<outputReaders> rd;
  try {
    rd.emplace(outRead.get(), errRead.get(), out_, err_, timing.quiet, timing.limit);
  } catch (const std::system_error& e) {
    signalTool(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return startFailure(e.code().value());
  }

  auto [status, waitErr] = waitForTool(pid, guard, timing.grace);

  // The tool has exited: everything it wrote is in the streams and is relayed, however slowly standard
  // output takes it. Only what it started may hold them open beyond that.
  rd->toolExited();
  int cancel = waitForReaders(*rd, guard);
  if (rd->join()) {
    kit::log::Warn(
        "processes left running by the tool still hold its output open: what they write is no longer "
        "relayed");
  }
  for (int sig; !cancel && (sig = guard.take()) != 0;) {
    if (sig != SIGCHLD) cancel = sig;  // came as the readers stopped
  }

  if (waitErr != 0) return {kit::os::error("wait", name_, waitErr), -1};
  runFailure end = endOf(status);
  if (!end.err && cancel != 0) {
    return {kit::Errorf("cancelled by signal: {} after the tool exited", ::strsignal(cancel)), {}};
  }
  return end;
}

std::unique_ptr<runner> makeNewCommand(kit::log::LogWriter& out, kit::log::LogWriter& err,
                                       const std::string& name, const std::vector<std::string>& args) {
  return std::make_unique<command>(out, err, name, args);
}

}  // namespace vextrel
