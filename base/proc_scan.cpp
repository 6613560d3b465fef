// Reading /proc with raw system calls into buffers on the stack.
#include "base/proc_scan.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace kit::base::os {
namespace {

// "/proc/<pid>/<leaf>" into `out` (at least 64 bytes).
void procPath(char* out, pid_t pid, const char* leaf) {
  const char prefix[] = "/proc/";
  std::size_t n = 0;
  for (const char* p = prefix; *p; ++p) out[n++] = *p;
  char digits[16];
  int d = 0;
  auto v = static_cast<std::uint32_t>(pid);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d > 0) out[n++] = digits[--d];
  out[n++] = '/';
  for (const char* p = leaf; *p && n < 63; ++p) out[n++] = *p;
  out[n] = '\0';
}

// The number at the start of `p` (up to `end`), moving `p` past it; -1 when there is none.
long number(const char*& p, const char* end) {
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p >= end || *p < '0' || *p > '9') return -1;
  long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
  return negative ? -v : v;
}

// Opens `path` for reading, tried again when a signal interrupts it; -1 when it cannot be opened.
int openForReading(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t readSome(int fd, char* buf, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

bool procIsOurs() {
  char buf[32];
  ssize_t n = ::readlink("/proc/self", buf, sizeof buf);
  if (n <= 0) return false;
  const char* p = buf;
  return number(p, buf + n) == static_cast<long>(::getpid()) && p == buf + n;
}

bool detail::forEachPid(void (*each)(pid_t, void*), void* context) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const pid_t self = ::getpid();
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      unsigned short length;
      __builtin_memcpy(&length, buf + at + 16, sizeof length);
      const char* name = buf + at + 19;
      const char* p = name;
      long pid = number(p, buf + at + length);
      if (pid > 0 && *p == '\0' && pid != self) each(static_cast<pid_t>(pid), context);
      at += length;
    }
  }
  ::close(dir);
  return true;
}

bool detail::readStat(pid_t pid, ProcStat& out) {
  char path[64];
  procPath(path, pid, "stat");
  int fd = openForReading(path);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = readSome(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so the fields after its last ")".
  const char* end = buf + n;
  const char* close = nullptr;
  for (const char* p = buf; p < end; ++p) {
    if (*p == ')') close = p;
  }
  if (!close || end - close < 4) return false;
  const char* p = close + 2;
  out.pid = pid;
  out.state = *p++;
  long fields[3];
  for (long& f : fields) {
    if (p >= end || *p != ' ') return false;
    ++p;
    f = number(p, end);
  }
  out.parent = static_cast<pid_t>(fields[0]);
  out.group = static_cast<pid_t>(fields[1]);
  out.session = static_cast<pid_t>(fields[2]);
  return true;
}

bool environHolds(pid_t pid, const char* entry, std::size_t length) {
  char path[64];
  procPath(path, pid, "environ");
  int fd = openForReading(path);
  if (fd < 0) return false;
  // Entries end in NUL bytes: one matches when it holds the whole entry, from its start to its end.
  char buf[4096];
  long matched = 0;  // bytes of `entry` matched so far in the current entry; -1: it is another one
  bool found = false;
  for (ssize_t n; !found && (n = readSome(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\0') {
        if (matched == static_cast<long>(length)) {
          found = true;
          break;
        }
        matched = 0;
      } else if (matched >= 0) {
        matched = static_cast<std::size_t>(matched) < length && entry[matched] == c ? matched + 1 : -1;
      }
    }
  }
  ::close(fd);
  return found || matched == static_cast<long>(length);
}

std::string commandOf(pid_t pid, std::size_t most) {
  char path[64];
  procPath(path, pid, "cmdline");
  std::ifstream in(path, std::ios::binary);
  std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  if (command.empty()) {
    procPath(path, pid, "comm");
    std::ifstream comm(path);
    std::string name;
    if (std::getline(comm, name) && !name.empty()) command = "[" + name + "]";
  }
  if (command.size() > most) command = command.substr(0, most) + "...";
  return command;
}

}  // namespace kit::base::os
