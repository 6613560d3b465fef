// The tool's process: the lookup in PATH, fork, and in the child its own process group, the kill on this
// process's death, the standard streams and exec. A failed exec is told to the parent through a
// close-on-exec pipe, which an exec that succeeds closes without a word.
#include "adapters/vextrel-capture/tool_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "adapters/vextrel-capture/pipes.h"

extern char** environ;

namespace vextrel {
namespace {

// The paths to try for `name`, in order: `name` itself when it holds a "/"; otherwise `name` in each
// directory of PATH (an empty element standing for the working directory; without PATH, /bin and
// /usr/bin). Nothing for an empty name.
std::vector<std::string> candidates(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    out.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) return out;
    path.remove_prefix(colon + 1);
  }
}

// What the child needs, prepared by the parent: after fork in a threaded process the child may only make
// calls that allocate nothing and take no lock until it execs.
struct childPlan {
  pid_t parent;
  int report;  // the write end of the pipe that tells the parent why the start failed
  int outFd, errFd;
  const sigset_t* defaults;
  const sigset_t* mask;
  char* const* paths;  // candidates(name), ending in nullptr
  char* const* argv;
};

[[noreturn]] void fail(const childPlan& c, int err) {
  (void)!::write(c.report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void runChild(const childPlan& c) {
  if (::setpgid(0, 0) != 0) fail(c, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(c, errno);
  if (::getppid() != c.parent) ::_exit(127);  // the parent died before the kill on its death was set
  int null = ::open("/dev/null", O_RDONLY);
  if (null < 0) fail(c, errno);
  if (null != STDIN_FILENO) {
    if (::dup2(null, STDIN_FILENO) < 0) fail(c, errno);
    ::close(null);
  }
  if (::dup2(c.outFd, STDOUT_FILENO) < 0 || ::dup2(c.errFd, STDERR_FILENO) < 0) fail(c, errno);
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

}  // namespace

int startTool(const std::string& name, const std::vector<std::string>& args, int outFd, int errFd,
              const sigset_t& defaults, const sigset_t& mask, pid_t& pid) {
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

  kit::os::fileDesc reportRead, reportWrite;
  if (int err = makePipe(reportRead, reportWrite)) return err;
  childPlan plan{::getpid(), reportWrite.get(), outFd, errFd, &defaults, &mask, cpaths.data(), argv.data()};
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

}  // namespace vextrel
