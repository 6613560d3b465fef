// The real Env's processes: the lookup in PATH, fork, and in the child its own session, the kill on this
// process's death, the standard streams and exec (a failed exec is told to the parent through a
// close-on-exec pipe, which an exec that succeeds closes without a word); the reaping of what is handed to
// this process as its subreaper; and, through posix_leftovers.h, the supervisor and the end of what the
// program left running.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "base/posix_env.h"
#include "base/posix_leftovers.h"
#include "base/signals.h"
#include "base/text.h"

extern char** environ;

namespace kit::base {
namespace {

using posix::closeRange;
using posix::descriptorLimit;
using posix::GroupSupervisor;

// The paths to try for `name`, in order: `name` itself when it holds a "/"; otherwise `name` in each
// absolute directory of PATH (without PATH, /bin and /usr/bin). An empty or relative entry would find the
// program in the working directory, usually a checkout that anyone may have put a program in: skipped.
// Nothing for an empty name.
std::vector<std::string> candidates(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') out.push_back(std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) return out;
    path.remove_prefix(colon + 1);
  }
}

// What the child needs, prepared by the parent: after fork in a threaded process the child may only make
// calls that allocate nothing and take no lock until it execs.
struct ChildPlan {
  pid_t parent;
  int report;  // the write end of the pipe that tells the parent why the start failed
  int outFd, errFd;
  int supervisor;  // where the child tells the group supervisor its group, or -1
  int fdLimit;     // for closeRange
  const sigset_t* defaults;
  const sigset_t* mask;
  char* const* paths;  // candidates(name), ending in nullptr
  char* const* argv;
  char* const* envp;
};

[[noreturn]] void fail(const ChildPlan& c, int err) {
  (void)!::write(c.report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& c) {
  // A session of its own, as CI runners run a step: no controlling terminal, so that a prompt fails at
  // once instead of stopping the program, and nothing it writes reaches a terminal around the log.
  if (::setsid() < 0) fail(c, errno);
  // The supervisor knows the group (and session) before the program can start anything in it.
  pid_t group = ::getpid();
  if (c.supervisor >= 0 && ::write(c.supervisor, &group, sizeof group) != sizeof group) fail(c, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(c, errno);
  if (::getppid() != c.parent) ::_exit(127);  // the parent died before the kill on its death was set
  int null = ::open("/dev/null", O_RDONLY);
  if (null < 0) fail(c, errno);
  if (null != STDIN_FILENO) {
    if (::dup2(null, STDIN_FILENO) < 0) fail(c, errno);
    ::close(null);
  }
  if (::dup2(c.outFd, STDOUT_FILENO) < 0 || ::dup2(c.errFd, STDERR_FILENO) < 0) fail(c, errno);
  // Only 0, 1 and 2 reach the program, whatever this process was given; the report pipe stays open until
  // the exec succeeds.
  closeRange(STDERR_FILENO + 1, ~0U, true, c.fdLimit);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(c.defaults, s) == 1) ::sigaction(s, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, c.mask, nullptr);

  // As the shell's lookup: a directory where the program exists but may not be run does not end the
  // search, and is what is reported when no other directory has it.
  int err = ENOENT;
  bool denied = false;
  for (char* const* p = c.paths; *p; ++p) {
    ::execve(*p, c.argv, c.envp);
    err = errno;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
      fail(c, err);
    }
  }
  fail(c, denied ? EACCES : err);
}

// Starts program `name` with argument 0 `name` and then `args`, in this process's environment (with
// `mark`, "NAME=value", added when not empty) and working directory, standard output onto `outFd` and
// standard error onto `errFd`, every other descriptor closed, the signals of `defaults` reset to their
// default action and the signal mask `mask`; before the exec, the child writes its process group to
// `supervisor` (a GroupSupervisor's fd(), or -1). Gives 0 and the child's pid in `pid`, or the errno of
// the failure to start it (exec included: a missing or non-executable program is reported here, and no
// child is left).
int spawn(const std::string& name, const std::vector<std::string>& args, const std::string& mark, int outFd,
          int errFd, const sigset_t& defaults, const sigset_t& mask, int supervisor, pid_t& pid) {
  std::vector<std::string> paths = candidates(name);
  if (paths.empty()) return ENOENT;
  std::vector<char*> cpaths, argv, envp;
  for (std::string& p : paths) cpaths.push_back(p.data());
  cpaths.push_back(nullptr);
  std::string zero = name;
  std::vector<std::string> rest = args;
  argv.push_back(zero.data());
  for (std::string& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string markEntry = mark;
  const std::string_view markName = std::string_view(mark).substr(0, mark.find('=') + 1);
  for (char** e = environ; *e; ++e) {
    if (mark.empty() || std::string_view(*e).substr(0, markName.size()) != markName) envp.push_back(*e);
  }
  if (!mark.empty()) envp.push_back(markEntry.data());
  envp.push_back(nullptr);

  os::FileDesc reportRead, reportWrite;
  if (int err = os::makePipe(reportRead, reportWrite)) return err;
  ChildPlan plan{::getpid(),    reportWrite.get(), outFd,      errFd,
                 supervisor,    descriptorLimit(), &defaults,  &mask,
                 cpaths.data(), argv.data(),       envp.data()};
  pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) runChild(plan);
  reportWrite.reset();

  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return childErr;
  }
  pid = child;
  return 0;
}

// "NAME=" and a random value of 32 hexadecimal digits: the mark of one run.
std::string markOf(const std::string& name) {
  if (name.empty()) return "";
  unsigned char bytes[16];
  os::randomBytes(bytes, sizeof bytes);
  std::string value = name + "=";
  for (unsigned char b : bytes) appendHex(value, b, 2);
  return value + fmt::format("-{}-{}", ::getpid(), ::time(nullptr));
}

// Makes this process the subreaper of its descendants (a process whose parent ends is handed to it, not
// to init) for as long as it lives, unless it was already one; the destructor puts back what was.
class Subreaper {
 public:
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

 private:
  bool was_ = false;
};

Subreaper::Subreaper() {
  int was = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was != 0) {
    was_ = true;
    return;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Subreaper::~Subreaper() {
  if (!was_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void onChild(int) {}

// SIGCHLD blocked in the calling thread (and in the threads it starts later) and read from a signalfd
// instead, with a handler so that a child's end is kept for waitpid even where SIGCHLD was ignored. The
// destructor restores the signal mask and SIGCHLD's action.
class ChildSignals {
 public:
  ChildSignals() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    struct sigaction sa {};
    sa.sa_handler = onChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, &oldChild_);
    ::pthread_sigmask(SIG_BLOCK, &child, &oldMask_);
    fd_.reset(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) err_ = os::error("signalfd", "SIGCHLD", errno);
  }
  ~ChildSignals() {
    fd_.reset();
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    ::sigaction(SIGCHLD, &oldChild_, nullptr);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  // Why the descriptor could not be made; no error when it was.
  const Error& error() const { return err_; }
  // Readable while the end of a child is pending.
  int fd() const { return fd_.get(); }
  // Takes the notices of children that ended.
  void take() {
    signalfd_siginfo si;
    while (::read(fd_.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    }
  }

 private:
  sigset_t oldMask_;
  struct sigaction oldChild_ {};
  os::FileDesc fd_;
  Error err_;
};

// A started program and what watches it: the end of its children told through a signalfd, this process
// the subreaper of what it starts, and the supervisor that cleans up should this process die. What
// watches it is put back, in the reverse order, as it goes (the members' order): the pipes close, the
// supervisor is released, the subreaper and SIGCHLD's handling are restored.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(std::string name) : name_(std::move(name)) {}

  // Sets up what watches the program and starts it; "start <name>: <reason>" when that cannot be done.
  Error start(const std::vector<std::string>& args, const StartOptions& options) {
    auto startFailure = [this](int err) { return os::error("start", name_, err); };
    // Before any thread exists, so that the threads reading the program's output inherit the mask.
    childSignals_.emplace();
    if (!childSignals_->error().ok()) return Error::Wrap("start " + name_, childSignals_->error());
    reaper_.emplace();  // what the program leaves behind when its parent ends is handed to us
    // Cleans up should this process be killed outright. Started before the output pipes are made, so
    // that it never holds them, not even for the moment it takes to close what it was given.
    const std::string mark = markOf(options.markVariable);
    supervisor_.emplace(mark, options.removeIfKilled);
    if (supervisor_->error() != 0) return startFailure(supervisor_->error());
    os::FileDesc outWrite, errWrite;
    for (int err : {os::makePipe(outRead_, outWrite), os::makePipe(errRead_, errWrite)}) {
      if (err != 0) return startFailure(err);
    }
    // The program gets the default action of what this process watches or catches, and of the output
    // signals even when this process was handed them ignored: tools expect to end on a closed pipe.
    sigset_t defaults = os::WatchedSignals();
    for (int s : {SIGCHLD, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
    // From this thread, which waits for the program: its kill on this process's death is bound to it.
    if (int err = spawn(name_, args, mark, outWrite.get(), errWrite.get(), defaults, os::MaskBeforeWatching(),
                        supervisor_->fd(), pid_)) {
      return startFailure(err);
    }
    return {};  // the write ends close here: only the program (and what it starts) holds them now
  }

  int outFd() const override { return outRead_.get(); }
  int errFd() const override { return errRead_.get(); }
  int endFd() const override { return childSignals_->fd(); }

  Result<std::optional<int>> wait(bool block) override {
    // The notices first: a child that ends after this is noticed again, and reaped then.
    childSignals_->take();
    if (Error err = reap(); !err.ok()) return err;
    while (block && !status_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, 0);
      if (r == pid_) status_ = status;
      if (r < 0 && errno != EINTR) return os::error("wait", name_, errno);
    }
    return status_;
  }

  void signal(int sig) override {
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }

  std::vector<Leftover> endLeftovers(std::chrono::milliseconds grace) override {
    std::vector<Leftover> left = posix::endLeftoversOf(pid_, supervisor_->pid(), grace);
    supervisor_->release();
    return left;
  }

 private:
  // Reaps every child that has ended: the program (its status kept), the supervisor (should it have
  // ended) and every process handed to this one, so that none stays a zombie and counts against the
  // build's process limit.
  Error reap() {
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(-1, &status, WNOHANG);
      if (r == 0) return {};
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno == ECHILD ? Error() : os::error("wait", name_, errno);
      }
      if (r == pid_ && !status_) status_ = status;
      if (r == supervisor_->pid()) supervisor_->reaped();
    }
  }

  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<ChildSignals> childSignals_;
  std::optional<Subreaper> reaper_;
  std::optional<GroupSupervisor> supervisor_;
  os::FileDesc outRead_, errRead_;
};

}  // namespace

Result<std::unique_ptr<Process>> PosixEnv::startProcess(const std::string& name,
                                                        const std::vector<std::string>& args,
                                                        const StartOptions& options) {
  auto process = std::make_unique<PosixProcess>(name);
  if (Error err = process->start(args, options); !err.ok()) return err;
  return std::unique_ptr<Process>(std::move(process));
}

}  // namespace kit::base
