// The output signals caught without effect, the process-wide watch of the cancel signals, and a thread's
// wait interrupted.
#include "base/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/os.h"

namespace kit::base::os {
namespace {

constexpr int kCancelSignals[] = {SIGHUP, SIGINT, SIGTERM};

void nothing(int) {}

struct CancelWatch {
  bool watching = false;
  sigset_t watched;
  sigset_t before;
  FileDesc fd;
  int first = 0;
};

CancelWatch& watch() {
  static CancelWatch* w = [] {
    auto* n = new CancelWatch;  // never destroyed: the watch lasts until the process ends
    sigemptyset(&n->watched);
    sigemptyset(&n->before);
    return n;
  }();
  return *w;
}

}  // namespace

void IgnoreOutputSignals() {
  for (int s : {SIGPIPE, SIGXFSZ}) {
    struct sigaction cur {};
    if (::sigaction(s, nullptr, &cur) != 0 || cur.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = nothing;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(s, &sa, nullptr);
  }
}

Error WatchCancelSignals() {
  CancelWatch& w = watch();
  if (w.watching) return {};
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCancelSignals) {
    struct sigaction cur {};
    if (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_IGN) sigaddset(&set, s);
  }
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return error("signalfd", "SIGINT, SIGTERM and SIGHUP", errno);
  w.fd.reset(fd);
  w.watched = set;
  ::pthread_sigmask(SIG_BLOCK, &set, &w.before);
  w.first = 0;
  w.watching = true;
  return {};
}

void StopWatchingCancelSignals() {
  CancelWatch& w = watch();
  if (!w.watching) return;
  timespec zero{0, 0};
  while (::sigtimedwait(&w.watched, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &w.before, nullptr);
  w.fd.reset();
  sigemptyset(&w.watched);
  w.first = 0;
  w.watching = false;
}

bool WatchingCancelSignals() { return watch().watching; }

int CancelSignalFd() { return watch().fd.get(); }

int TakeCancelSignal() {
  CancelWatch& w = watch();
  if (!w.watching) return 0;
  signalfd_siginfo si;
  for (;;) {
    ssize_t n = ::read(w.fd.get(), &si, sizeof si);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof si)) return 0;
    int sig = static_cast<int>(si.ssi_signo);
    if (w.first == 0) w.first = sig;
    return sig;
  }
}

int CancelledBy() {
  while (TakeCancelSignal() != 0) {
  }
  return watch().first;
}

void InterruptThread(pthread_t thread) {
  static const bool kInstalled = [] {
    struct sigaction sa {};
    sa.sa_handler = nothing;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait ends with EINTR
    return ::sigaction(SIGURG, &sa, nullptr) == 0;
  }();
  if (kInstalled) ::pthread_kill(thread, SIGURG);
}

const sigset_t& WatchedSignals() { return watch().watched; }

const sigset_t& MaskBeforeWatching() { return watch().before; }

}  // namespace kit::base::os
