// The real Env: the environment, temporary directories, the small file operations, the signal watch, the
// clock, standard output and standard error, and the process's end.
#include "base/posix_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/path.h"
#include "base/signals.h"

namespace kit::base {

Env& Env::Default() {
  static PosixEnv* env = new PosixEnv;  // never destroyed: it serves until the process ends
  return *env;
}

Result<struct ::stat> PosixEnv::stat(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return os::error("stat", path, errno);
  return st;
}

Result<os::FileDesc> PosixEnv::open(const std::string& path) { return os::open(path, O_RDONLY); }

Error PosixEnv::writeFile(const std::string& path, std::string_view data, mode_t perm) {
  // Only a new file: never one that is there already, nor through a link put in its place.
  auto fd = os::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (!fd.ok()) return fd.error();
  Error err = os::writeAll(fd->get(), data, path);
  if (Error closeErr = fd->close(path); !closeErr.ok() && err.ok()) err = closeErr;
  return err;
}

Error PosixEnv::remove(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return os::error("remove", path, errno);
  return {};  // a file already gone counts as removed
}

Result<std::string> PosixEnv::mkdirTemp(const std::string& dir, const std::string& prefix) {
  std::string parent = dir;
  if (parent.empty()) parent = getEnv("TMPDIR");
  if (parent.empty()) parent = "/tmp";
  // Names drawn from the kernel's random source, as the state file's temporary files are: nobody can
  // take them in advance. mkdir makes only what is not there, a link included.
  for (int attempt = 0;; ++attempt) {
    std::string path = filepathJoin({parent, prefix + os::randomName(6)});
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST || attempt == 99)
      return os::error("mkdirtemp", filepathJoin({parent, prefix + "*"}), errno);
  }
}

std::string PosixEnv::getEnv(const std::string& key) {
  const char* v = std::getenv(key.c_str());
  return v ? v : "";
}

Error PosixEnv::setEnv(const std::string& key, const std::string& value) {
  if (::setenv(key.c_str(), value.c_str(), 1) != 0) return os::error("setenv", key, errno);
  return {};
}

Error PosixEnv::unsetEnv(const std::string& key) {
  if (::unsetenv(key.c_str()) != 0) return os::error("unsetenv", key, errno);
  return {};
}

void PosixEnv::exit(int code) { std::exit(code); }

Error PosixEnv::watchCancelSignals() { return os::WatchCancelSignals(); }
void PosixEnv::stopWatchingCancelSignals() { os::StopWatchingCancelSignals(); }
bool PosixEnv::watchingCancelSignals() { return os::WatchingCancelSignals(); }
int PosixEnv::cancelSignalFd() { return os::CancelSignalFd(); }
int PosixEnv::takeCancelSignal() { return os::TakeCancelSignal(); }
int PosixEnv::cancelledBy() { return os::CancelledBy(); }

std::chrono::steady_clock::time_point PosixEnv::now() { return std::chrono::steady_clock::now(); }

Writer& PosixEnv::standardOutput() {
  static FdWriter* out = new FdWriter(STDOUT_FILENO);  // never destroyed, as the Env
  return *out;
}

Writer& PosixEnv::standardError() {
  static FdWriter* err = new FdWriter(STDERR_FILENO);  // never destroyed, as the Env
  return *err;
}

}  // namespace kit::base
