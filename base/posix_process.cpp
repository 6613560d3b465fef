// The real Env's processes: the lookup in PATH, fork, and in the child its own process group, the kill on
// this process's death, the standard streams and exec (a failed exec is told to the parent through a
// close-on-exec pipe, which an exec that succeeds closes without a word); then what keeps anything the
// program starts from outliving the run: the supervisor, the subreaper and the end of what it left
// running.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string_view>

#include "base/posix_env.h"
#include "base/signals.h"

extern char** environ;

namespace kit::base {
namespace {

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

// The highest descriptor number to look at when close_range cannot be used.
int descriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(r.rlim_cur, 1 << 20));
}

// The descriptors from `first` to `last` (inclusive) close, or, with `onExec`, are marked to close at
// exec. Only calls that may be made between fork and exec; `limit` (descriptorLimit) bounds the loop that
// stands in for close_range on kernels without it.
void closeRange(int first, unsigned last, bool onExec, int limit) {
  if (::close_range(static_cast<unsigned>(first), last, onExec ? CLOSE_RANGE_CLOEXEC : 0) == 0) return;
  for (int fd = first; fd < limit && static_cast<unsigned>(fd) <= last; ++fd) {
    if (onExec) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
      ::close(fd);
    }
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
};

[[noreturn]] void fail(const ChildPlan& c, int err) {
  (void)!::write(c.report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& c) {
  if (::setpgid(0, 0) != 0) fail(c, errno);
  // The supervisor knows the group before the program can start anything in it.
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
    ::execve(*p, c.argv, environ);
    err = errno;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) {
      fail(c, err);
    }
  }
  fail(c, denied ? EACCES : err);
}

// Starts program `name` with argument 0 `name` and then `args`, in this process's environment and working
// directory, standard output onto `outFd` and standard error onto `errFd`, every other descriptor closed,
// the signals of `defaults` reset to their default action and the signal mask `mask`; before the exec,
// the child writes its process group to `supervisor` (a GroupSupervisor's fd(), or -1). Gives 0 and the
// child's pid in `pid`, or the errno of the failure to start it (exec included: a missing or
// non-executable program is reported here, and no child is left).
int spawn(const std::string& name, const std::vector<std::string>& args, int outFd, int errFd,
          const sigset_t& defaults, const sigset_t& mask, int supervisor, pid_t& pid) {
  std::vector<std::string> paths = candidates(name);
  if (paths.empty()) return ENOENT;
  std::vector<char*> cpaths, argv;
  for (std::string& p : paths) cpaths.push_back(p.data());
  cpaths.push_back(nullptr);
  std::string zero = name;
  std::vector<std::string> rest = args;
  argv.push_back(zero.data());
  for (std::string& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);

  os::FileDesc reportRead, reportWrite;
  if (int err = os::makePipe(reportRead, reportWrite)) return err;
  ChildPlan plan{::getpid(),        reportWrite.get(), outFd, errFd,         supervisor,
                 descriptorLimit(), &defaults,         &mask, cpaths.data(), argv.data()};
  pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) runChild(plan);
  reportWrite.reset();
  ::setpgid(child, child);  // as the child does for itself: whichever comes first, the group exists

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

// A small process that kills the program's process group with SIGKILL when this process ends without
// releasing it (killed outright, even by SIGKILL: the kernel closes the pipe it waits on). It sits in a
// process group of its own, with every signal it can block blocked and no descriptor but that pipe.
class GroupSupervisor {
 public:
  // Starts the supervisor; on failure nothing runs and error() gives the errno.
  GroupSupervisor();
  // Releases it if that was not done.
  ~GroupSupervisor();
  GroupSupervisor(const GroupSupervisor&) = delete;
  GroupSupervisor& operator=(const GroupSupervisor&) = delete;

  int error() const { return err_; }
  pid_t pid() const { return pid_; }
  // Where the process group to kill is written (a pid_t, once): by the program's child, before its exec.
  int fd() const { return pipe_.get(); }
  // Ends the supervisor without a kill and reaps it.
  void release();

 private:
  os::FileDesc pipe_;
  pid_t pid_ = -1;
  int err_ = 0;
};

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

GroupSupervisor::GroupSupervisor() {
  os::FileDesc readEnd, writeEnd;
  if ((err_ = os::makePipe(readEnd, writeEnd)) != 0) return;
  const int limit = descriptorLimit();
  const int in = readEnd.get();
  pid_t child = ::fork();
  if (child < 0) {
    err_ = errno;
    return;
  }
  if (child == 0) {
    // Only calls that may be made between fork and exec from here on: this process may have threads.
    ::setpgid(0, 0);  // a signal to this process's group does not reach it
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (in > 0) closeRange(0, static_cast<unsigned>(in) - 1, false, limit);
    closeRange(in + 1, ~0U, false, limit);
    pid_t group = 0;
    std::size_t got = 0;
    while (got < sizeof group) {
      ssize_t n = ::read(in, reinterpret_cast<char*>(&group) + got, sizeof group - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);  // nothing to watch yet
      got += static_cast<std::size_t>(n);
    }
    char done;
    ssize_t n;
    do {
      n = ::read(in, &done, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 && group > 0) ::kill(-group, SIGKILL);  // this process ended without releasing it
    ::_exit(0);
  }
  pid_ = child;
  pipe_ = std::move(writeEnd);
}

GroupSupervisor::~GroupSupervisor() { release(); }

void GroupSupervisor::release() {
  if (pid_ <= 0) return;
  char done = 1;
  if (pipe_) (void)!::write(pipe_.get(), &done, 1);
  pipe_.reset();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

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

// A process that is still there: its pid, parent, group and whether it has ended (a zombie).
struct ProcessInfo {
  pid_t pid, parent, group;
  bool ended;
};

// The processes of `group` and the children of this process, from /proc.
std::vector<ProcessInfo> leftovers(pid_t group) {
  std::vector<ProcessInfo> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields after its last ")".
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp != group && parent != self) continue;
    out.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(pgrp),
                   state == 'Z' || state == 'X'});
  }
  ::closedir(proc);
  return out;
}

// Ends what is still running of the process group `group` and of this process's children (but `keep`):
// SIGTERM first and, for what has not ended `grace` later, SIGKILL; it waits until all of it has ended,
// reaping this process's children meanwhile, for at most `grace` and a few seconds more. Whether
// anything was running.
bool endLeftoversOf(pid_t group, pid_t keep, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  const pid_t self = ::getpid(), ownGroup = ::getpgrp();
  const auto killAt = Clock::now() + grace;
  const auto giveUpAt = killAt + std::chrono::seconds(5);  // SIGKILL ends all but what the kernel holds
  bool any = false, groupTermed = false;
  std::set<pid_t> termed;
  for (;;) {
    std::vector<ProcessInfo> found = leftovers(group);
    bool running = false;
    for (const ProcessInfo& p : found) {
      if (p.pid == keep) continue;
      if (p.parent == self && p.ended) {
        ::waitpid(p.pid, nullptr, WNOHANG);  // handed to this process, and ended
        continue;
      }
      if (p.ended) continue;  // its parent, in the group, reaps it
      running = true;
    }
    if (!running) return any;
    any = true;
    const bool kill = Clock::now() >= killAt;
    if (kill || !groupTermed) ::kill(-group, kill ? SIGKILL : SIGTERM);
    groupTermed = true;
    for (const ProcessInfo& p : found) {
      if (p.pid == keep || p.ended || p.parent != self) continue;
      if (!kill && !termed.insert(p.pid).second) continue;
      const int sig = kill ? SIGKILL : SIGTERM;
      ::kill(p.pid, sig);
      // What left the program's group made a group of its own, mostly: ended with it.
      if (p.group != ownGroup && p.group != group && p.group > 1) ::kill(-p.group, sig);
    }
    if (Clock::now() >= giveUpAt) return any;
    // A moment for them to end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>((kill ? giveUpAt : killAt) - Clock::now());
    ::poll(nullptr, 0, static_cast<int>(std::clamp<long long>(left.count(), 1, 20)));
  }
}

// A started program and what watches it: the end of its children told through a signalfd, this process
// the subreaper of what it starts, and the supervisor that kills its group should this process die. What
// watches it is put back, in the reverse order, as it goes (the members' order): the pipes close, the
// supervisor is released, the subreaper and SIGCHLD's handling are restored.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(std::string name) : name_(std::move(name)) {}

  // Sets up what watches the program and starts it; "start <name>: <reason>" when that cannot be done.
  Error start(const std::vector<std::string>& args) {
    auto startFailure = [this](int err) { return os::error("start", name_, err); };
    // Before any thread exists, so that the threads reading the program's output inherit the mask.
    childSignals_.emplace();
    if (!childSignals_->error().ok()) return Error::Wrap("start " + name_, childSignals_->error());
    reaper_.emplace();  // what the program leaves behind when its parent ends is handed to us
    // Kills the program's group should this process be killed outright. Started before the output pipes
    // are made, so that it never holds them, not even for the moment it takes to close what it was given.
    supervisor_.emplace();
    if (supervisor_->error() != 0) return startFailure(supervisor_->error());
    os::FileDesc outWrite, errWrite;
    for (int err : {os::makePipe(outRead_, outWrite), os::makePipe(errRead_, errWrite)}) {
      if (err != 0) return startFailure(err);
    }
    sigset_t defaults = os::WatchedSignals();
    sigaddset(&defaults, SIGCHLD);
    // From this thread, which waits for the program: its kill on this process's death is bound to it.
    if (int err = spawn(name_, args, outWrite.get(), errWrite.get(), defaults, os::MaskBeforeWatching(),
                        supervisor_->fd(), pid_)) {
      return startFailure(err);
    }
    return {};  // the write ends close here: only the program (and what it starts) holds them now
  }

  int outFd() const override { return outRead_.get(); }
  int errFd() const override { return errRead_.get(); }
  int endFd() const override { return childSignals_->fd(); }

  Result<std::optional<int>> wait(bool block) override {
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
      if (r == pid_) return std::optional<int>(status);
      if (r < 0 && errno != EINTR) return os::error("wait", name_, errno);
      if (r < 0 && block) continue;
      childSignals_->take();
      return std::optional<int>();
    }
  }

  void signal(int sig) override {
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }

  bool endLeftovers(std::chrono::milliseconds grace) override {
    bool any = endLeftoversOf(pid_, supervisor_->pid(), grace);
    supervisor_->release();
    return any;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  std::optional<ChildSignals> childSignals_;
  std::optional<Subreaper> reaper_;
  std::optional<GroupSupervisor> supervisor_;
  os::FileDesc outRead_, errRead_;
};

}  // namespace

Result<std::unique_ptr<Process>> PosixEnv::startProcess(const std::string& name,
                                                        const std::vector<std::string>& args) {
  auto process = std::make_unique<PosixProcess>(name);
  if (Error err = process->start(args); !err.ok()) return err;
  return std::unique_ptr<Process>(std::move(process));
}

}  // namespace kit::base
