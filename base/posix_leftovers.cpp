// The supervisor, the end of what a program left running, and the descriptor helpers of a forked child.
#include "base/posix_leftovers.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/proc_scan.h"

namespace kit::base::posix {
namespace {

// In the supervisor, once this process has died without releasing it: removes the paths, then kills the
// run's processes until a look at /proc finds none (for a few seconds at most). Only calls that may be
// made between fork and exec.
void cleanUpAfterTheRun(pid_t group, const char* mark, std::size_t markLength, const char* const* remove) {
  for (const char* const* p = remove; *p; ++p) {
    if (::unlink(*p) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(*p);
  }
  if (group > 0) ::kill(-group, SIGKILL);
  if (!os::procIsOurs()) return;
  for (int round = 0; round < 300; ++round) {
    bool any = false;
    os::forEachProcess([&](const os::ProcStat& p) {
      if (p.state == 'Z' || p.state == 'X') return;  // already ended
      const bool ofTheRun = (group > 0 && (p.group == group || p.session == group)) ||
                            (markLength > 0 && os::environHolds(p.pid, mark, markLength));
      if (!ofTheRun) return;
      ::kill(p.pid, SIGKILL);
      any = true;
    });
    if (!any) return;
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// Whether a process that /proc lists belongs to the run: in the program's group or session, or handed to
// this process (but `keep`).
bool ofTheRun(const os::ProcStat& p, pid_t group, pid_t self, pid_t keep) {
  return p.pid != keep && (p.group == group || p.session == group || p.parent == self);
}

// The end of what is left when /proc cannot be trusted: the group alone, by its number.
std::vector<Leftover> endGroupOnly(pid_t group, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  if (::kill(-group, 0) != 0) return {};
  ::kill(-group, SIGTERM);
  const auto killAt = Clock::now() + grace, giveUpAt = killAt + std::chrono::seconds(5);
  bool killed = false;
  while (::kill(-group, 0) == 0 && Clock::now() < giveUpAt) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!killed && Clock::now() >= killAt) {
      ::kill(-group, SIGKILL);
      killed = true;
    }
    ::poll(nullptr, 0, 20);
  }
  return {{group, ""}};
}

}  // namespace

int descriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(r.rlim_cur, 1 << 20));
}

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

GroupSupervisor::GroupSupervisor(const std::string& markEntry,
                                 const std::vector<std::string>& removeIfKilled) {
  os::FileDesc readEnd, writeEnd;
  if ((err_ = os::makePipe(readEnd, writeEnd)) != 0) return;
  // Everything the supervisor uses is made before the fork: after it, it may not allocate.
  std::vector<const char*> remove;
  for (const std::string& p : removeIfKilled) remove.push_back(p.c_str());
  remove.push_back(nullptr);
  const char* mark = markEntry.c_str();
  const std::size_t markLength = markEntry.size();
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
      if (n < 0) ::_exit(0);
      if (n == 0) {  // this process ended before the program was started, or while it was
        cleanUpAfterTheRun(0, mark, markLength, remove.data());
        ::_exit(0);
      }
      got += static_cast<std::size_t>(n);
    }
    char done;
    ssize_t n;
    do {
      n = ::read(in, &done, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) cleanUpAfterTheRun(group, mark, markLength, remove.data());  // ended without releasing it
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
  while (!reaped_ && ::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::vector<Leftover> endLeftoversOf(pid_t group, pid_t keep, std::chrono::milliseconds grace) {
  if (!os::procIsOurs()) return endGroupOnly(group, grace);
  using Clock = std::chrono::steady_clock;
  const pid_t self = ::getpid(), ownGroup = ::getpgrp();
  const auto killAt = Clock::now() + grace;
  const auto giveUpAt = killAt + std::chrono::seconds(5);  // SIGKILL ends all but what the kernel holds
  std::vector<Leftover> found;
  std::set<pid_t> seen;  // the pids in `found`
  bool groupTermed = false;
  std::set<pid_t> termed;
  for (;;) {
    std::vector<os::ProcStat> now;
    os::forEachProcess([&](const os::ProcStat& p) {
      if (ofTheRun(p, group, self, keep)) now.push_back(p);
    });
    bool running = false;
    for (const os::ProcStat& p : now) {
      const bool ended = p.state == 'Z' || p.state == 'X';
      if (p.parent == self && ended) {
        ::waitpid(p.pid, nullptr, WNOHANG);  // handed to this process, and ended
        continue;
      }
      if (ended) continue;  // its parent, in the group, reaps it
      running = true;
      if (seen.insert(p.pid).second) found.push_back({p.pid, os::commandOf(p.pid)});
    }
    if (!running) return found;
    const bool kill = Clock::now() >= killAt;
    if (kill || !groupTermed) ::kill(-group, kill ? SIGKILL : SIGTERM);
    groupTermed = true;
    for (const os::ProcStat& p : now) {
      if (p.state == 'Z' || p.state == 'X' || p.group == group) continue;
      if (!kill && !termed.insert(p.pid).second) continue;
      const int sig = kill ? SIGKILL : SIGTERM;
      ::kill(p.pid, sig);
      // What left the program's group made a group of its own, mostly: ended with it.
      if (p.group != ownGroup && p.group != group && p.group > 1) ::kill(-p.group, sig);
    }
    if (Clock::now() >= giveUpAt) return found;
    // A moment for them to end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>((kill ? giveUpAt : killAt) - Clock::now());
    ::poll(nullptr, 0, static_cast<int>(std::clamp<long long>(left.count(), 1, 20)));
  }
}

}  // namespace kit::base::posix
