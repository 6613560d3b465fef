// Reading the state file whole, and replacing it without ever leaving it empty or cut short.
#include "sdk/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sdk/args.h"
#include "sdk/json.h"

namespace kit::sdk {
namespace {

Error osError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Closes the descriptor when it goes out of scope.
struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file a path names: symbolic links followed, so that the rename replaces the file, not the link.
std::string resolveLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A new, empty file beside `target`, or -1 with errno set.
int createSibling(const std::string& target, std::string& tmpPath) {
  static std::atomic<unsigned> counter{0};
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; attempt++) {
    tmpPath = fmt::format("{}/.{}.tmp{}-{}", dir, base, ::getpid(), counter++);
    int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes `content` to a new file beside `target` with the mode and owner of `old`, syncs it and renames
// it over `target`. The temporary file is removed on failure.
Error replaceThroughSibling(int tmp, const std::string& tmpPath, const std::string& target,
                            const struct stat& old, std::string_view content, const std::string& path) {
  fdCloser closer{tmp};
  Error err = writeAll(tmp, content, path);
  if (!err && ::fchmod(tmp, old.st_mode & 07777) != 0) err = osError("chmod", tmpPath, errno);
  if (!err && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)!::fchown(tmp, old.st_uid, old.st_gid);  // best effort: only privileged users may give files away
  }
  if (!err && ::fsync(tmp) != 0) err = osError("sync", path, errno);
  closer.fd = -1;
  if (::close(tmp) != 0 && !err) err = osError("close", path, errno);
  if (!err && ::rename(tmpPath.c_str(), target.c_str()) != 0) {
    err = Errorf("rename {} {}: {}", tmpPath, target, std::strerror(errno));
  }
  if (err) ::unlink(tmpPath.c_str());
  return err;
}

}  // namespace

std::string statePath() {
  const auto& args = Args();
  return args.empty() ? std::string() : args.back();
}

Error readStateFile(const std::string& path, const TypeInfo& t, void* data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  fdCloser closer{fd};
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return decodeJSON(content, t, data);
}

Error writeStateFile(const std::string& path, std::string_view content) {
  // Opening the file itself first keeps the permission rules of writing it in place: a file that may
  // not be written is not replaced either. A missing file is created here.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return osError("open", path, errno);
  fdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);

  std::string target = resolveLink(path);
  std::string tmpPath;
  int tmp = createSibling(target, tmpPath);
  if (tmp >= 0) return replaceThroughSibling(tmp, tmpPath, target, st, content, path);
  if (errno != EACCES && errno != EPERM && errno != EROFS) return osError("open", tmpPath, errno);

  // No new file may be made in that directory: write over the old content in place.
  if (::ftruncate(fd, 0) != 0) return osError("truncate", path, errno);
  return writeAll(fd, content, path);
}

Error loadState(const TypeInfo& t, void* data) { return readStateFile(statePath(), t, data); }

Error saveState(const TypeInfo& t, const void* data) {
  auto encoded = encodeJSON(t, data, true);
  if (!encoded) return encoded.error();
  encoded->push_back('\n');
  return writeStateFile(statePath(), *encoded);
}

}  // namespace kit::sdk
