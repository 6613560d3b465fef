// Running programs and handling files for tests.
#include "testsupport/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable; runProgram copies it below.
extern char** environ;

namespace kit::testsupport {

ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // An entry first removes the variables of the same name, so the child sees one value and a later
  // entry beats an earlier one. The match includes the equals sign: "PATH=/x" removes "PATH=/bin"
  // but not "PATHS=1". A bare "PATH" is removed and not added again.
  for (const auto& x : extraEnv) {
    std::string name = x.substr(0, x.find('='));
    std::erase_if(env, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    if (x.find('=') != std::string::npos) env.push_back(x);
  }
  // These pointers lead into the strings of argv and env, so neither may change before the spawn.
  // posix_spawn finds the end of each list by its null pointer.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The flag belongs to the open pipe end, which the child's descriptor 1 shares after dup2, so
  // setting it here reaches the program. The read end is not affected.
  if (options.nonBlocking) fcntl(outPipe[1], F_SETFL, fcntl(outPipe[1], F_GETFL) | O_NONBLOCK);
  // A write to a pipe without a reader raises SIGPIPE, or fails with EPIPE where that signal is
  // ignored. The -1 makes poll skip the entry later.
  if (options.closedOutput) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  // A terminal: the child, in a session of its own, opens it first and so makes it its controlling
  // terminal (the session is made before the file actions run).
  int terminal = -1;
  std::string terminalName;
  if (options.terminal != Terminal::kNone) {
    // O_NOCTTY keeps the terminal from becoming the test program's own. The other side can be
    // opened by name only after grantpt and unlockpt.
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || !ptsname(terminal))
      throw std::runtime_error("pseudo-terminal");
    terminalName = ptsname(terminal);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out file actions in the order they are added: descriptor 0 must be open
  // before kOutput copies it to 1.
  if (terminal >= 0) {
    posix_spawn_file_actions_addopen(&actions, 0, terminalName.c_str(), O_RDWR, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.terminal == Terminal::kOutput) {
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Either flag makes the child's pid the id of its process group as well, which the kill by group
  // below relies on.
  if (terminal >= 0) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  } else if (options.ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
  // without searching PATH.
  int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, reading the pipes would never come to an end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  if (rc != 0) {
    if (outPipe[0] >= 0) close(outPipe[0]);
    close(errPipe[0]);
    if (terminal >= 0) close(terminal);
    result.err = std::string("spawn ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  if (options.whileRunning) options.whileRunning(pid, outPipe[0]);
  int status = 0;
  bool reaped = false;
  // Unless the pipe is non-blocking, the output has to fit in it: a program blocked on a full pipe
  // does not exit, and this wait would not return.
  if (options.readAfterExit) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  // The terminal is read until the program's output has ended; it never reaches its end of file itself
  // while runProgram holds the other side.
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {terminal, POLLIN, 0}};
  std::string* sinks[3] = {&result.out, &result.err, &result.terminal};
  std::vector<char> buf(std::max<std::size_t>(options.chunk, 65536));
  // Counts the pipes still to be read to their end, 2 or, with closedOutput, 1. The terminal is
  // not counted and so cannot keep the loop going.
  int open = (outPipe[0] < 0 ? 0 : 1) + 1;
  const auto killAt = std::chrono::steady_clock::now() + options.killAfter;
  bool killed = false;
  while (open > 0) {
    int timeout = -1;
    if (options.killAfter.count() > 0 && !killed) {
      // Rounded up, so that 0.4 ms left waits 1 ms; the timeout becomes 0 only when the time has
      // come.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
      if (timeout == 0) {
        // The negative pid means the whole group. Without a group of its own the child has none by
        // that id, so the call fails and the child alone is killed. The loop then goes on without
        // a limit, to collect what was written before.
        if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
        killed = true;
        timeout = -1;
      }
    }
    if (poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 3; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; it must still be read,
      // since the read of 0 bytes is what closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf.data(), i == 0 ? options.chunk : buf.size());
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
        // A collector that takes its time (pacing, not waiting for anything).
        if (i == 0 && options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
      } else if (i == 2 && (n == 0 || errno != EINTR)) {
        fds[i].fd = -1;  // no program holds the terminal now; closed below
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // What reached the terminal before the program ended.
  for (ssize_t n; terminal >= 0 && fds[2].fd >= 0 && poll(&fds[2], 1, 0) == 1 &&
                  (n = read(terminal, buf.data(), buf.size())) > 0;) {
    result.terminal.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (terminal >= 0) close(terminal);
  // The terminal was closed just above; this keeps the loop below from closing it twice. That loop
  // finds an open pipe only when poll failed.
  fds[2].fd = -1;
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // A child can be waited for once, so this is skipped when readAfterExit has done it.
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string secondUserMissing() {
  if (::geteuid() != 0) return "not root: no second user can be acted as";
  if (!::getpwnam("nobody")) return "no user nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv";
  return "";
}

// Call this and secondUserGroup only after secondUserMissing has returned "": the entry for nobody
// is used without a check.
uid_t secondUserId() { return ::getpwnam("nobody")->pw_uid; }
gid_t secondUserGroup() { return ::getpwnam("nobody")->pw_gid; }

std::vector<std::string> asUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv) {
  std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                               "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

std::vector<std::string> asSecondUser(const std::vector<std::string>& argv) {
  return asUser(secondUserId(), secondUserGroup(), argv);
}

std::string asSecondUserCommand(const std::string& command) {
  std::string line;
  // The empty argv yields only the setpriv words, each followed by a space. In a command such as
  // "a | b" the shell applies them to a alone.
  for (const std::string& word : asSecondUser(std::vector<std::string>{})) line += word + " ";
  return line + command;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so path_ is taken afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string readWhole(int fd) {
  std::string data;
  char buf[16 * 1024];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kit::testsupport
