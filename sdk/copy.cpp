// CopyFile and CopyDir.
#include "sdk/copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os.h"
#include "base/path.h"

namespace kit::sdk {
namespace {

bool sameFile(const struct ::stat& a, const struct ::stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses a copy that would write into its own source: `destDir` is `srcDir` (the same device and inode,
// whatever the paths say: copying each file onto itself would empty it) or lies inside it (the copy would
// recurse). The destination, or the nearest of its parents that exists, is followed up to the root.
base::Error refuseCopyIntoItself(const std::string& srcDir, const std::string& destDir, base::Env& env) {
  auto src = env.stat(srcDir);
  if (!src.ok()) return {};  // the walk reports it
  std::string at = base::CleanPath(destDir);
  auto st = env.stat(at);
  bool itself = true;
  while (!st.ok()) {
    // A part of the path that does not exist yet: its parent, lexically, up to the first element.
    std::string up = base::CleanPath(at + "/..");
    if (up == at || up.size() > at.size()) return {};
    at = up;
    st = env.stat(at);
    itself = false;
  }
  for (;;) {
    if (sameFile(*st, *src)) {
      return base::Errorf(base::ErrorCode::kInvalid, "copy {} to {}: the destination {}", srcDir, destDir,
                          itself ? "is the source itself" : "lies inside the source");
    }
    at += "/..";
    auto parent = env.stat(at);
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
                        base::Env& env) {
  if (base::Error err = clearLink(destination, false); !err.ok()) return err;
  auto dst = base::os::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode & 0777);
  if (!dst.ok()) return dst.error();
  auto copied = env.osCopyFile(dst->get(), src);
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

base::Error CopyFile(const std::string& source, const std::string& destination, base::Env& env) {
  auto st = env.stat(source);
  if (!st.ok()) return st.error();
  if (!S_ISREG(st->st_mode))
    return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", source);
  auto src = env.open(source);
  if (!src.ok()) return src.error();
  return copyRegular(source, src->get(), destination, st->st_mode, env);
}

base::Error CopyDir(const std::string& srcDir, const std::string& destDir, base::Env& env) {
  if (base::Error err = refuseCopyIntoItself(srcDir, destDir, env); !err.ok()) return err;
  return env.filepathWalk(
      srcDir, [&](const std::string& path, const struct ::stat* info, const base::Error& err) -> base::Error {
        if (!err.ok()) return err;
        auto rel = base::filepathRel(srcDir, path);
        if (!rel.ok()) return rel.error();
        std::string dest = base::filepathJoin({destDir, *rel});
        if (S_ISDIR(info->st_mode)) {
          if (base::Error clear = clearLink(dest, false); !clear.ok()) return clear;
          return env.mkdirAll(dest, info->st_mode & 07777);
        }
        if (S_ISLNK(info->st_mode)) return copyLink(path, dest);
        if (!S_ISREG(info->st_mode))
          return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", path);
        auto src = env.open(path);
        if (!src.ok()) return src.error();
        return copyRegular(path, src->get(), dest, info->st_mode, env);
      });
}

}  // namespace kit::sdk
