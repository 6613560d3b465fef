// The real Env's entries made relative to a directory held open: directories, files and links created
// by name in it, never through a link, and the permission bits of what was made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/posix_env.h"

namespace kit::base {

Result<std::string> PosixEnv::readLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return os::error("readlink", path, errno);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Result<os::FileDesc> PosixEnv::openDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os::error("open", path, errno);
  return os::FileDesc(fd);
}

Result<NewDir> PosixEnv::makeDirAt(int dir, const std::string& name, mode_t perm, const std::string& path) {
  if (::mkdirat(dir, name.c_str(), perm) != 0) return os::error("mkdir", path, errno);
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os::error("open", path, errno);
  NewDir made{os::FileDesc(fd), 0};
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return os::error("stat", path, errno);
  // A directory of another user's put in its place between the two is not the one made here.
  if (st.st_uid != ::geteuid()) return os::error("mkdir", path, EEXIST);
  made.mode = st.st_mode & 07777;
  return made;
}

Result<os::FileDesc> PosixEnv::createFileAt(int dir, const std::string& name, mode_t perm,
                                            const std::string& path) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return os::error("open", path, errno);
  return os::FileDesc(fd);
}

Error PosixEnv::makeLinkAt(int dir, const std::string& name, const std::string& target,
                           const std::string& path) {
  if (::symlinkat(target.c_str(), dir, name.c_str()) != 0) return os::error("symlink", path, errno);
  return {};
}

Error PosixEnv::setMode(int fd, mode_t perm, const std::string& path) {
  if (::fchmod(fd, perm) != 0) return os::error("chmod", path, errno);
  return {};
}

}  // namespace kit::base
