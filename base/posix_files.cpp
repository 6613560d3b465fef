// The real Env's files and directories: whole-file reads (large files mapped), replacing a file's content
// without ever leaving it empty or cut short (through the directory it was read from, by a new file of a
// random name renamed over it), copies between descriptors, walks and directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/path.h"
#include "base/posix_env.h"

namespace kit::base {
namespace {

// Regular files at least this large are mapped for reading (the reader lets go of the text it has
// passed about a megabyte at a time); smaller ones are read into memory.
constexpr std::size_t kMapFrom = 1 << 20;

std::size_t pageSize() {
  static const auto kSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return kSize;
}

// Makes the content and writes its bytes [from, to) at the same offsets of the file; `size` gets the
// content's whole length. With an empty range it only measures the content.
Error writeRange(int fd, const FileContent& content, std::size_t from, std::size_t to,
                 const std::string& path, std::size_t& size) {
  std::size_t at = 0;  // offset of the current piece in the text
  Error err = content([&](std::string_view piece) -> Error {
    std::size_t lo = std::max(from, at), hi = std::min(to, at + piece.size());
    if (lo < hi) {
      if (Error werr = os::writeAllAt(fd, piece.substr(lo - at, hi - lo), lo, path); !werr.ok()) return werr;
    }
    at += piece.size();
    return {};
  });
  size = at;
  return err;
}

// Replaces the content of the open file `fd`, of `oldSize` bytes, by `content` (of `size` bytes when
// known) in place. The room the new text needs beyond the old is taken first, so a full disk or a
// file-size limit fails the write before a byte of the old text has changed.
Error writeInPlace(int fd, std::size_t oldSize, const FileContent& content, const std::string& path,
                   std::optional<std::size_t> knownSize = std::nullopt) {
  std::size_t size = 0, written = 0;
  if (knownSize) {
    size = *knownSize;
  } else if (Error err = writeRange(fd, content, 0, 0, path, size); !err.ok()) {
    return err;
  }
  std::size_t head = size;  // the bytes still to be written from offset 0
  if (size > oldSize) {
    int rc;
    do {
      rc = ::fallocate(fd, 0, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
    } while (rc != 0 && errno == EINTR);
    Error err;
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
      // The file system cannot reserve room: write the part beyond the old end first.
      err = writeRange(fd, content, oldSize, size, path, written);
      head = oldSize;
    } else if (rc != 0) {
      err = os::error("write", path, errno);
    }
    if (!err.ok()) {
      (void)!::ftruncate(fd, static_cast<off_t>(oldSize));  // give back what was taken
      return err;
    }
  }
  if (Error err = writeRange(fd, content, 0, head, path, written); !err.ok()) return err;
  if (size < oldSize && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return os::error("truncate", path, errno);
  return {};
}

// The file a path names: symbolic links followed, so that the file is replaced, not the link.
std::string resolveLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A file by the directory it is in, opened, and its name there, with the path the caller named it by
// (for messages and for the check that the path still leads to it).
struct Place {
  int dir = -1;
  std::string dirPath;  // the directory's path, for messages
  std::string name;
  const std::string* path = nullptr;
};

// Opens the directory of the file at `path` (a symbolic link at `path` followed) into `dir` and names the
// file in it: `file` gets the file's path as found, `parts` that path's directory and the file's name.
// 0 on success; -1 when the path ends in no plain name ("", "." or "..": no file of a directory);
// otherwise the errno of opening the directory.
int locate(const std::string& path, os::FileDesc& dir, std::string& file, PathParts& parts) {
  file = resolveLink(path);
  parts = splitPath(file);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") return -1;
  int fd = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  dir.reset(fd);
  return 0;
}

Error notTheFileRead(const std::string& path) {
  return Errorf(ErrorCode::kInvalid, "save {}: not the file the state was read from", path);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry `name` of the directory `dir` is the file open as `fd` (never following a link).
bool entryIs(int dir, const std::string& name, int fd) {
  struct stat entry, open;
  return ::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         sameFile(entry, open);
}

// A new, empty file of a random name beside the file at `at`, or -1 with errno set; `tmpName` gets its
// name. Nobody can take the name in advance.
int createSibling(const Place& at, std::string& tmpName) {
  for (int attempt = 0; attempt < 100; attempt++) {
    tmpName = "." + at.name + ".tmp" + os::randomName(12);
    int fd = ::openat(at.dir, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes `content` to the new file `tmp` beside the file at `path` as it is made, with the mode and owner
// of `old`, and syncs it; `size` gets its length.
Error writeSibling(int tmp, const std::string& tmpPath, const struct stat& old, const FileContent& content,
                   const std::string& path, std::size_t& size) {
  Error err = writeRange(tmp, content, 0, SIZE_MAX, path, size);
  if (err.ok() && ::fchmod(tmp, old.st_mode & 07777) != 0) err = os::error("chmod", tmpPath, errno);
  if (err.ok() && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)!::fchown(tmp, old.st_uid, old.st_gid);  // best effort: only privileged users may give files away
  }
  if (err.ok() && ::fsync(tmp) != 0) err = os::error("sync", path, errno);
  return err;
}

// Opens the file at `at` for writing, creating it when it is missing; `created` says that it was made
// here. With `expected`, a link at its name is never followed and a new file is made only where nothing,
// not even a link, has taken the name. -1 with errno set on failure.
int openTarget(const Place& at, bool& created, const FileIdentity* expected) {
  created = false;
  const char* name = at.name.c_str();
  int fd = ::openat(at.dir, name, O_RDWR | O_CLOEXEC | (expected ? O_NOFOLLOW : 0));
  if (fd >= 0 || errno != ENOENT) return fd;
  if (expected) {
    fd = ::openat(at.dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, expected->mode & 0777);
    if (fd >= 0) {
      created = true;
      (void)!::fchmod(fd, expected->mode & 0777);
    }
    return fd;
  }
  fd = ::openat(at.dir, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  // A link to a missing file (or a file made meanwhile): open it as it comes.
  return errno == EEXIST ? ::openat(at.dir, name, O_RDWR | O_CREAT | O_CLOEXEC, 0666) : fd;
}

// Replaces the content of the file open as `fd` at `at`, whose status is `st`, always in the directory `at`
// names. With `checkPath`, the path is looked at last, before anything of the file changes: when it no
// longer leads to this file (its directory was moved or replaced meanwhile), nothing is written.
Error replaceContent(int fd, const struct stat& st, const Place& at, const FileContent& content,
                     bool checkPath) {
  const std::string& path = *at.path;
  auto oldSize = static_cast<std::size_t>(st.st_size);
  auto stillAtPath = [&]() -> Error {
    struct stat now;
    if (checkPath && (::stat(path.c_str(), &now) != 0 || !sameFile(now, st))) return notTheFileRead(path);
    return {};
  };

  // A file with other names keeps them only when written in place.
  if (st.st_nlink > 1) {
    if (Error err = stillAtPath(); !err.ok()) return err;
    return writeInPlace(fd, oldSize, content, path);
  }

  std::string tmpName;
  os::FileDesc tmp(createSibling(at, tmpName));
  const std::string tmpPath = at.dirPath + (at.dirPath == "/" ? "" : "/") + tmpName;
  if (!tmp) {
    // No new file may be made in that directory: write in place.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      if (Error err = stillAtPath(); !err.ok()) return err;
      return writeInPlace(fd, oldSize, content, path);
    }
    return os::error("open", tmpPath, errno);
  }
  std::size_t size = 0;
  Error err = writeSibling(tmp.get(), tmpPath, st, content, path, size);
  // Renamed only while its name still holds what was written, and the path still leads to the file read.
  const bool ours = entryIs(at.dir, tmpName, tmp.get());
  if (err.ok() && !ours)
    err = Errorf(ErrorCode::kInvalid, "save {}: the temporary file {} was replaced", path, tmpPath);
  if (err.ok()) err = stillAtPath();
  if (Error closeErr = tmp.close(path); !closeErr.ok() && err.ok()) err = closeErr;
  if (err.ok() && ::renameat(at.dir, tmpName.c_str(), at.dir, at.name.c_str()) == 0) return {};
  if (ours) ::unlinkat(at.dir, tmpName.c_str(), 0);
  if (!err.ok()) return err;
  // The name cannot be replaced (a file mounted on its own, another file system, ...): write in place.
  return writeInPlace(fd, oldSize, content, path, size);
}

Result<std::int64_t> copyStream(int dst, int src) {
  std::vector<char> buf(128 * 1024);
  const std::string srcName = fmt::format("fd {}", src), dstName = fmt::format("fd {}", dst);
  std::int64_t total = 0;
  for (;;) {
    auto n = os::readSome(src, buf.data(), buf.size(), srcName);
    if (!n.ok()) return n.error();
    if (*n == 0) return total;
    if (Error err = os::writeAll(dst, {buf.data(), *n}, dstName); !err.ok()) return err;
    total += static_cast<std::int64_t>(*n);
  }
}

// The entry names of a directory in ascending byte order, without "." and "..".
Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return os::error("open", dir, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return os::error("readdirent", dir, err);
  std::sort(names.begin(), names.end());
  return names;
}

Error walk(const std::string& path, const struct ::stat& info, const WalkFunc& fn) {
  if (!S_ISDIR(info.st_mode)) return fn(path, &info, Error());
  auto names = readDirNames(path);
  Error visitErr = fn(path, &info, names.ok() ? Error() : names.error());
  if (!names.ok() || !visitErr.ok()) return visitErr;
  for (const std::string& name : *names) {
    std::string child = filepathJoin({path, name});
    struct ::stat st {};
    Error err;
    if (::lstat(child.c_str(), &st) != 0) {
      err = fn(child, nullptr, os::error("lstat", child, errno));
    } else {
      err = walk(child, st, fn);
    }
    if (!err.ok()) return err;
  }
  return {};
}

Error makeDirAll(const std::string& path, mode_t perm) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return os::error("mkdir", path, ENOTDIR);
  }
  // Create the parent first, then this directory.
  std::string parent = splitPath(CleanPath(path)).dir;
  if (parent != "." && parent != "/") {
    if (Error err = makeDirAll(parent, perm); !err.ok()) return err;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    int err = errno;
    // Lost a race with another creator, or "path" ends in "." or "..": fine if a directory is there.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return os::error("mkdir", path, err);
  }
  return {};
}

}  // namespace

Error PosixEnv::readFile(const std::string& path, const FileReader& read, FileIdentity* identity) {
  // Read through the file's directory, which the identity keeps open for the file's replacement.
  os::FileDesc dir;
  std::string file;
  PathParts parts;
  int fd;
  if (int rc = identity ? locate(path, dir, file, parts) : -1; rc > 0) {
    return os::error("open", path, rc);
  } else if (rc == 0) {
    fd = ::openat(dir.get(), parts.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return os::error("open", path, errno);
  os::FileDesc closer(fd);
  struct ::stat st;
  if (::fstat(fd, &st) != 0) return os::error("stat", path, errno);
  if (identity) {
    *identity = {st.st_dev, st.st_ino, st.st_mode, nullptr, file};
    if (dir) identity->dir = std::make_shared<const os::FileDesc>(std::move(dir));
  }
  bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::size_t>(st.st_size) >= kMapFrom) {
    auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // The pages let go of leave memory; a page looked at again (to place a syntax error) comes back from
      // the file.
      auto* base = static_cast<char*>(mapped);
      std::size_t released = 0;
      Error err = read(std::string_view(base, size), [&](std::size_t passed) {
        std::size_t upTo = passed & ~(pageSize() - 1);
        if (upTo <= released) return;
        (void)::madvise(base + released, upTo - released, MADV_DONTNEED);
        released = upTo;
      });
      ::munmap(mapped, size);
      return err;
    }
  }
  std::string content;
  if (regular) content.reserve(static_cast<std::size_t>(st.st_size) + 1);
  if (Error err = os::readAll(fd, content, path); !err.ok()) return err;
  return read(content, nullptr);
}

Error PosixEnv::replaceFile(const std::string& path, const FileContent& content,
                            const FileIdentity* expected) {
  // The directory the file was read from, or the one the path leads to now.
  Place at;
  at.path = &path;
  os::FileDesc dir;
  std::string file;
  PathParts parts;
  if (expected && expected->dir) {
    at.dir = expected->dir->get();
    parts = splitPath(expected->file);
  } else if (int rc = locate(path, dir, file, parts); rc != 0) {
    if (rc > 0) return os::error("open", path, rc);
    // A path that names no file of a directory: what opening it says.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    int err = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    return os::error("open", path, err);
  } else {
    at.dir = dir.get();
  }
  at.dirPath = std::move(parts.dir);
  at.name = std::move(parts.name);

  // Opening the file itself first keeps the permission rules of writing it in place: a file that may
  // not be written is not replaced either.
  bool created = false;
  os::FileDesc fd(openTarget(at, created, expected));
  if (!fd) {
    if (expected && (errno == EEXIST || errno == ELOOP)) return notTheFileRead(path);
    return os::error("open", path, errno);
  }
  struct stat st;
  Error err = ::fstat(fd.get(), &st) != 0 ? os::error("stat", path, errno) : Error();
  if (err.ok() && expected && !created && (st.st_dev != expected->dev || st.st_ino != expected->ino))
    return notTheFileRead(path);
  if (err.ok()) err = replaceContent(fd.get(), st, at, content, expected != nullptr);
  // No empty file left where there was none (unless the name has been taken by another meanwhile).
  if (!err.ok() && created && entryIs(at.dir, at.name, fd.get())) ::unlinkat(at.dir, at.name.c_str(), 0);
  return err;
}

Error PosixEnv::checkWritable(const std::string& path, const FileIdentity* read) {
  int fd;
  if (read && read->dir) {
    fd = ::openat(read->dir->get(), splitPath(read->file).name.c_str(),
                  O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return os::error("open", path, errno);
  ::close(fd);
  return {};
}

Result<std::int64_t> PosixEnv::osCopyFile(int dst, int src) { return copyStream(dst, src); }

Error PosixEnv::filepathWalk(const std::string& root, const WalkFunc& fn) {
  struct ::stat st {};
  if (::lstat(root.c_str(), &st) != 0) return fn(root, nullptr, os::error("lstat", root, errno));
  return walk(root, st, fn);
}

Error PosixEnv::mkdirAll(const std::string& path, mode_t perm) { return makeDirAll(path, perm); }

}  // namespace kit::base
