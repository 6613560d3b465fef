// CopyFile, CopyDir, the operating system's defaults of their operations, and lexical paths.
#include "sdk/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/os.h"

namespace kit::sdk {
namespace {

base::Result<struct ::stat> statPath(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::os::error("stat", path, errno);
  return st;
}

base::Result<int> openRead(const std::string& path) {
  auto fd = base::os::open(path, O_RDONLY);
  if (!fd.ok()) return fd.error();
  return fd->release();
}

base::Result<std::int64_t> copyStream(int dst, int src) {
  std::vector<char> buf(128 * 1024);
  const std::string srcName = fmt::format("fd {}", src), dstName = fmt::format("fd {}", dst);
  std::int64_t total = 0;
  for (;;) {
    auto n = base::os::readSome(src, buf.data(), buf.size(), srcName);
    if (!n.ok()) return n.error();
    if (*n == 0) return total;
    if (base::Error err = base::os::writeAll(dst, {buf.data(), *n}, dstName); !err.ok()) return err;
    total += static_cast<std::int64_t>(*n);
  }
}

// The entry names of a directory in ascending byte order, without "." and "..".
base::Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::os::error("open", dir, errno);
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
  if (err != 0) return base::os::error("readdirent", dir, err);
  std::sort(names.begin(), names.end());
  return names;
}

base::Error walk(const std::string& path, const struct ::stat& info, const WalkFunc& fn) {
  if (!S_ISDIR(info.st_mode)) return fn(path, &info, base::Error());
  auto names = readDirNames(path);
  base::Error visitErr = fn(path, &info, names.ok() ? base::Error() : names.error());
  if (!names.ok() || !visitErr.ok()) return visitErr;
  for (const std::string& name : *names) {
    std::string child = JoinPath({path, name});
    struct ::stat st {};
    base::Error err;
    if (::lstat(child.c_str(), &st) != 0) {
      err = fn(child, nullptr, base::os::error("lstat", child, errno));
    } else {
      err = walk(child, st, fn);
    }
    if (!err.ok()) return err;
  }
  return {};
}

base::Error walkTree(const std::string& root, const WalkFunc& fn) {
  struct ::stat st {};
  if (::lstat(root.c_str(), &st) != 0) return fn(root, nullptr, base::os::error("lstat", root, errno));
  return walk(root, st, fn);
}

base::Error makeDirAll(const std::string& path, mode_t perm) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::os::error("mkdir", path, ENOTDIR);
  }
  // Create the parent first, then this directory.
  std::string clean = CleanPath(path);
  std::size_t slash = clean.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = makeDirAll(clean.substr(0, slash), perm); !err.ok()) return err;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    int err = errno;
    // Lost a race with another creator, or "path" ends in "." or "..": fine if a directory is there.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::os::error("mkdir", path, err);
  }
  return {};
}

bool sameFile(const struct ::stat& a, const struct ::stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses a copy that would write into its own source: `destDir` is `srcDir` (the same device and inode,
// whatever the paths say: copying each file onto itself would empty it) or lies inside it (the copy would
// recurse). The destination, or the nearest of its parents that exists, is followed up to the root.
base::Error refuseCopyIntoItself(const std::string& srcDir, const std::string& destDir, const CopyOps& ops) {
  auto src = ops.stat(srcDir);
  if (!src.ok()) return {};  // the walk reports it
  std::string at = CleanPath(destDir);
  auto st = ops.stat(at);
  bool itself = true;
  while (!st.ok()) {
    // A part of the path that does not exist yet: its parent, lexically, up to the first element.
    std::string up = CleanPath(at + "/..");
    if (up == at || up.size() > at.size()) return {};
    at = up;
    st = ops.stat(at);
    itself = false;
  }
  for (;;) {
    if (sameFile(*st, *src)) {
      return base::Errorf(base::ErrorCode::kInvalid, "copy {} to {}: the destination {}", srcDir, destDir,
                          itself ? "is the source itself" : "lies inside the source");
    }
    at += "/..";
    auto parent = ops.stat(at);
    if (!parent.ok() || sameFile(*parent, *st)) return {};  // the root
    st = parent;
    itself = false;
  }
}

// Whatever stands at `path` when it is a symbolic link (or, with `anyFile`, anything but a directory)
// is removed, so that what is made there next is not made through it.
base::Error clearLink(const std::string& path, bool anyFile) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISLNK(st.st_mode) && (!anyFile || S_ISDIR(st.st_mode))) return {};
  if (::unlink(path.c_str()) != 0) return base::os::error("remove", path, errno);
  return {};
}

// Copies the open regular file `src` (the file at `source`) into `destination` with permission bits
// `mode`: a link at the destination is replaced, never written through.
base::Error copyRegular(const std::string& source, int src, const std::string& destination, mode_t mode,
                        const CopyOps& ops) {
  if (base::Error err = clearLink(destination, false); !err.ok()) return err;
  auto dst = base::os::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode & 0777);
  if (!dst.ok()) return dst.error();
  auto copied = ops.osCopyFile(dst->get(), src);
  if (!copied.ok())
    return base::Error::Wrap(fmt::format("copy {} to {}", source, destination), copied.error());
  if (::fchmod(dst->get(), mode & 0777) != 0) return base::os::error("chmod", destination, errno);
  return {};
}

// Makes `destination` a symbolic link with the target of the link at `source`.
base::Error copyLink(const std::string& source, const std::string& destination) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
  if (n < 0) return base::os::error("readlink", source, errno);
  target.resize(static_cast<std::size_t>(n));
  if (base::Error err = clearLink(destination, true); !err.ok()) return err;
  if (::symlink(target.c_str(), destination.c_str()) != 0)
    return base::os::error("symlink", destination, errno);
  return {};
}

}  // namespace

CopyOps::CopyOps()
    : stat(statPath),
      open(openRead),
      osCopyFile(copyStream),
      filepathWalk(walkTree),
      filepathRel([](const std::string& base, const std::string& target) { return RelPath(base, target); }),
      mkdirAll(makeDirAll) {}

base::Error CopyFile(const std::string& source, const std::string& destination, const CopyOps& ops) {
  auto st = ops.stat(source);
  if (!st.ok()) return st.error();
  if (!S_ISREG(st->st_mode))
    return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", source);
  auto src = ops.open(source);
  if (!src.ok()) return src.error();
  base::os::FileDesc srcFd(*src);
  return copyRegular(source, srcFd.get(), destination, st->st_mode, ops);
}

base::Error CopyDir(const std::string& srcDir, const std::string& destDir, const CopyOps& ops) {
  if (base::Error err = refuseCopyIntoItself(srcDir, destDir, ops); !err.ok()) return err;
  return ops.filepathWalk(
      srcDir, [&](const std::string& path, const struct ::stat* info, const base::Error& err) -> base::Error {
        if (!err.ok()) return err;
        auto rel = ops.filepathRel(srcDir, path);
        if (!rel.ok()) return rel.error();
        std::string dest = JoinPath({destDir, *rel});
        if (S_ISDIR(info->st_mode)) {
          if (base::Error clear = clearLink(dest, false); !clear.ok()) return clear;
          return ops.mkdirAll(dest, info->st_mode & 07777);
        }
        if (S_ISLNK(info->st_mode)) return copyLink(path, dest);
        if (!S_ISREG(info->st_mode))
          return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", path);
        auto src = ops.open(path);
        if (!src.ok()) return src.error();
        base::os::FileDesc srcFd(*src);
        return copyRegular(path, srcFd.get(), dest, info->st_mode, ops);
      });
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Remove the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::vector<std::string>& elems) {
  std::string joined;
  for (const std::string& e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

base::Result<std::string> RelPath(std::string_view basePath, std::string_view targPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targPath);
  if (base == targ) return std::string(".");
  if (base == ".") base.clear();
  auto fail = [&] {
    return base::Errorf(base::ErrorCode::kInvalid, "Rel: can't make {} relative to {}", targPath, basePath);
  };
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return fail();
  // Position base[b0, bi) and targ[t0, ti) at the first differing elements.
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    // Base elements are left: go up before going down.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) out += '/' + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

}  // namespace kit::sdk
