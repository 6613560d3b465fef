// The tool's child process: spawn, the two stream readers, signal forwarding and the wait.
#include "adapters/vextrel-capture/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vextrel {
namespace {

constexpr int kForwarded[] = {SIGHUP, SIGINT, SIGTERM};

std::string reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

// A descriptor closed when it goes out of scope.
struct fileDesc {
  int fd = -1;
  fileDesc() = default;
  fileDesc(const fileDesc&) = delete;
  fileDesc& operator=(const fileDesc&) = delete;
  ~fileDesc() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A pipe whose two ends are close-on-exec and above the standard descriptors, so that the child's
// dup2 onto 0, 1 and 2 can never overwrite one of them.
int makePipe(fileDesc& readEnd, fileDesc& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  readEnd.fd = p[0];
  writeEnd.fd = p[1];
  for (fileDesc* f : {&readEnd, &writeEnd}) {
    if (f->fd > STDERR_FILENO) continue;
    int moved = ::fcntl(f->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    f->reset();
    f->fd = moved;
  }
  return 0;
}

void onChild(int) {}

// While alive: SIGCHLD and the forwarded signals are blocked in the calling thread (and in the threads
// it starts), so that the waiting loop takes them with sigtimedwait; SIGCHLD has a handler so that it
// stays pending. On destruction, forwarded signals still pending are consumed (they were meant for the
// run that is over) and the signal mask and SIGCHLD's action are restored.
class signalGuard {
 public:
  signalGuard() {
    sigemptyset(&forwarded_);
    for (int s : kForwarded) {
      struct sigaction cur {};
      if (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_IGN) sigaddset(&forwarded_, s);
    }
    waitSet_ = forwarded_;
    sigaddset(&waitSet_, SIGCHLD);
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, &oldChild_);
    ::pthread_sigmask(SIG_BLOCK, &waitSet_, &oldMask_);
  }
  ~signalGuard() {
    timespec zero{0, 0};
    while (::sigtimedwait(&forwarded_, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    ::sigaction(SIGCHLD, &oldChild_, nullptr);
  }
  signalGuard(const signalGuard&) = delete;
  signalGuard& operator=(const signalGuard&) = delete;

  const sigset_t& forwarded() const { return forwarded_; }
  const sigset_t& waitSet() const { return waitSet_; }
  const sigset_t& oldMask() const { return oldMask_; }

 private:
  sigset_t forwarded_;
  sigset_t waitSet_;
  sigset_t oldMask_;
  struct sigaction oldChild_ {};
};

// Reads `fd` into `w` until end of file, a read error, or until `stop` becomes readable.
void drain(int fd, int stop, kit::log::LogWriter& w) {
  char buf[64 * 1024];
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    w.Write(buf, static_cast<std::size_t>(n));
  }
}

// The two reader threads and a way to wait for both with a deadline.
class readers {
 public:
  // Starts both; throws std::system_error (with no thread left running) when one cannot be started.
  readers(int outFd, int errFd, int stopRead, int stopWrite, kit::log::LogWriter& out,
          kit::log::LogWriter& err)
      : stopWrite_(stopWrite) {
    out_ = std::thread([=, this, &out] { run(outFd, stopRead, out); });
    try {
      err_ = std::thread([=, this, &err] { run(errFd, stopRead, err); });
    } catch (...) {
      stop();
      out_.join();
      throw;
    }
  }
  // Whether both ended before `deadline`.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return running_ == 0; });
  }
  // Makes both readers return at once.
  void stop() {
    char b = 1;
    (void)!::write(stopWrite_, &b, 1);
  }
  void join() {
    out_.join();
    err_.join();
  }

 private:
  void run(int fd, int stop, kit::log::LogWriter& w) {
    drain(fd, stop, w);
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 2;
  int stopWrite_;
  std::thread out_, err_;
};

// Waits for `pid`, forwarding the signals of `guard` to it meanwhile. Gives the wait status, or the
// errno of a failed wait.
std::pair<int, int> waitForChild(pid_t pid, const signalGuard& guard) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {status, 0};
    if (r < 0 && errno != EINTR) return {0, errno};
    // SIGCHLD wakes this up; the timeout only guards against a notification lost elsewhere.
    timespec tick{1, 0};
    int sig = ::sigtimedwait(&guard.waitSet(), nullptr, &tick);
    if (sig > 0 && sig != SIGCHLD) ::kill(pid, sig);
  }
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

runFailure command::Run() {
  auto startFailure = [this](int err) {
    return runFailure{kit::Errorf("start {}: {}", name_, reason(err)), {}};
  };

  signalGuard guard;  // before any thread exists, so the readers inherit the mask
  fileDesc outRead, outWrite, errRead, errWrite, stopRead, stopWrite;
  for (int err : {makePipe(outRead, outWrite), makePipe(errRead, errWrite), makePipe(stopRead, stopWrite)}) {
    if (err != 0) return startFailure(err);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, STDERR_FILENO);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &guard.oldMask());
  sigset_t defaults = guard.forwarded();
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(name_.data());
  for (std::string& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, name_.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return startFailure(rc);
  outWrite.reset();  // only the tool (and what it starts) holds the write ends now
  errWrite.reset();

  std::optional<readers> rd;
  try {
    rd.emplace(outRead.fd, errRead.fd, stopRead.fd, stopWrite.fd, out_, err_);
  } catch (const std::system_error& e) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return startFailure(e.code().value());
  }

  auto [status, waitErr] = waitForChild(pid, guard);

  // The tool has ended. Whatever it started may still hold the streams open: read on until both reach
  // their end, but no longer than kDrainAfterExitSeconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDrainAfterExitSeconds);
  if (!rd->waitUntil(deadline)) rd->stop();
  rd->join();

  if (waitErr != 0) return {kit::Errorf("wait {}: {}", name_, reason(waitErr)), -1};
  return endOf(status);
}

std::unique_ptr<runner> makeNewCommand(kit::log::LogWriter& out, kit::log::LogWriter& err,
                                       const std::string& name, const std::vector<std::string>& args) {
  return std::make_unique<command>(out, err, name, args);
}

}  // namespace vextrel
