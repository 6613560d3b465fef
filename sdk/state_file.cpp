// Reading the state file whole, and replacing it without ever leaving it empty or cut short.
#include "sdk/state_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The text to write, in the order of its pieces.
using pieces = std::span<const std::string_view>;

std::size_t totalSize(pieces content) {
  std::size_t n = 0;
  for (auto p : content) n += p.size();
  return n;
}

// Writes the bytes [from, to) of `content` at the same offsets of the file.
Error writeRange(int fd, pieces content, std::size_t from, std::size_t to, const std::string& path) {
  std::size_t at = 0;  // offset of the current piece in the text
  for (auto piece : content) {
    std::size_t lo = std::max(from, at), hi = std::min(to, at + piece.size());
    while (lo < hi) {
      ssize_t n = ::pwrite(fd, piece.data() + (lo - at), hi - lo, static_cast<off_t>(lo));
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError("write", path, errno);
      }
      lo += static_cast<std::size_t>(n);
    }
    at += piece.size();
  }
  return {};
}

// Replaces the content of the open file `fd`, of `oldSize` bytes, by `content` in place. The room the
// new text needs beyond the old is taken first, so a full disk or a file-size limit fails the write
// before a byte of the old text has changed.
Error writeInPlace(int fd, std::size_t oldSize, pieces content, const std::string& path) {
  std::size_t size = totalSize(content);
  std::size_t head = size;  // the bytes still to be written from offset 0
  if (size > oldSize) {
    int rc;
    do {
      rc = ::fallocate(fd, 0, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
    } while (rc != 0 && errno == EINTR);
    Error err;
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
      // The file system cannot reserve room: write the part beyond the old end first.
      err = writeRange(fd, content, oldSize, size, path);
      head = oldSize;
    } else if (rc != 0) {
      err = osError("write", path, errno);
    }
    if (err) {
      (void)!::ftruncate(fd, static_cast<off_t>(oldSize));  // give back what was taken
      return err;
    }
  }
  if (Error err = writeRange(fd, content, 0, head, path)) return err;
  if (size < oldSize && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return osError("truncate", path, errno);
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

// Writes `content` to the new file `tmp` beside `target` with the mode and owner of `old` and syncs it.
// The temporary file is removed on failure.
Error writeSibling(int tmp, const std::string& tmpPath, const struct stat& old, pieces content,
                   const std::string& path) {
  fdCloser closer{tmp};
  Error err = writeRange(tmp, content, 0, totalSize(content), path);
  if (!err && ::fchmod(tmp, old.st_mode & 07777) != 0) err = osError("chmod", tmpPath, errno);
  if (!err && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)!::fchown(tmp, old.st_uid, old.st_gid);  // best effort: only privileged users may give files away
  }
  if (!err && ::fsync(tmp) != 0) err = osError("sync", path, errno);
  closer.fd = -1;
  if (::close(tmp) != 0 && !err) err = osError("close", path, errno);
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
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A file's pages are mapped as they are, not copied into fresh memory.
    auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped != MAP_FAILED) {
      Error err = decodeJSON(std::string_view(static_cast<const char*>(mapped), size), t, data);
      ::munmap(mapped, size);
      return err;
    }
  }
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
  return writeStateFile(path, std::span<const std::string_view>(&content, 1));
}

Error writeStateFile(const std::string& path, std::span<const std::string_view> content) {
  // Opening the file itself first keeps the permission rules of writing it in place: a file that may
  // not be written is not replaced either. A missing file is created here.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return osError("open", path, errno);
  fdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  auto oldSize = static_cast<std::size_t>(st.st_size);

  // A file with other names keeps them only when written in place.
  if (st.st_nlink > 1) return writeInPlace(fd, oldSize, content, path);

  std::string target = resolveLink(path);
  std::string tmpPath;
  int tmp = createSibling(target, tmpPath);
  if (tmp < 0) {
    // No new file may be made in that directory: write in place.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return writeInPlace(fd, oldSize, content, path);
    return osError("open", tmpPath, errno);
  }
  if (Error err = writeSibling(tmp, tmpPath, st, content, path)) return err;
  if (::rename(tmpPath.c_str(), target.c_str()) == 0) return {};
  // The name cannot be replaced (a file mounted on its own, another file system, ...): write in place.
  ::unlink(tmpPath.c_str());
  return writeInPlace(fd, oldSize, content, path);
}

Error loadState(const TypeInfo& t, void* data) { return readStateFile(statePath(), t, data); }

Error saveState(const TypeInfo& t, const void* data) {
  auto blocks = encodeJSONBlocks(t, data, true, true);
  if (!blocks) return blocks.error();
  blocks->back().push_back('\n');
  std::vector<std::string_view> content(blocks->begin(), blocks->end());
  return writeStateFile(statePath(), content);
}

}  // namespace kit::sdk
