// CopyFile and CopyDir.
#include "sdk/copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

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

// What the copy says of a destination that is there already: it writes only into what it creates, so
// that nothing another user put in its way (a file they can read, a link) receives the copy.
base::Error alreadyThere(const std::string& source, const std::string& destination) {
  return base::Errorf(base::ErrorCode::kInvalid,
                      "copy {} to {}: the destination already exists (the copy writes only what it creates)",
                      source, destination);
}

// Copies the open regular file `src` (the file at `source`) into a new file named `name` in the
// directory `at` (AT_FDCWD: `name` is a path), at `destination`, with permission bits `mode`: the file is
// created by the copy, never opened through a link or over anything that has the name.
base::Error copyRegular(const std::string& source, int src, int at, const std::string& name,
                        const std::string& destination, mode_t mode, base::Env& env) {
  int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == EEXIST ? alreadyThere(source, destination) : base::os::error("open", destination, errno);
  base::os::FileDesc dst(fd);
  auto copied = env.osCopyFile(dst.get(), src);
  if (!copied.ok())
    return base::Error::Wrap(fmt::format("copy {} to {}", source, destination), copied.error());
  if (::fchmod(dst.get(), mode & 0777) != 0) return base::os::error("chmod", destination, errno);
  return {};
}

// The directory and the name of `path`, cleaned: "a/b/c" gives "a/b" and "c", "c" gives "." and "c".
void splitPath(const std::string& path, std::string& dir, std::string& name) {
  std::string clean = base::CleanPath(path);
  auto slash = clean.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : clean.substr(0, slash);
  name = slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// One visit after the other of a walk of the source, makes the destination: every directory, file and
// link by the copy itself, relative to the directory it made before (kept open), never through a path
// that another user could have changed meanwhile.
class TreeCopy {
 public:
  TreeCopy(const std::string& srcDir, const std::string& destDir, base::Env& env)
      : srcDir_(srcDir), destDir_(destDir), env_(env) {}
  TreeCopy(const TreeCopy&) = delete;
  TreeCopy& operator=(const TreeCopy&) = delete;
  // Gives the directories it made their modes.
  ~TreeCopy() {
    while (!made_.empty()) leave();
  }

  base::Error visit(const std::string& path, const struct ::stat* info, const base::Error& err) {
    if (!err.ok()) return err;
    auto rel = base::filepathRel(srcDir_, path);
    if (!rel.ok()) return rel.error();
    const std::string dest = base::filepathJoin({destDir_, *rel});
    int at;
    std::string name;
    if (*rel == ".") {
      if (base::Error e = openParent(*info, name); !e.ok()) return e;
      at = parent_.get();
    } else {
      std::string parentRel;
      splitPath(*rel, parentRel, name);
      while (!made_.empty() && made_.back().rel != parentRel) leave();
      if (made_.empty())
        return base::Errorf(base::ErrorCode::kInternal, "copy {} to {}: its directory was not made", path,
                            dest);
      at = made_.back().fd.get();
    }
    if (name.empty() || name == "." || name == ".." || name == "/") return alreadyThere(path, dest);
    if (S_ISDIR(info->st_mode)) return makeDir(path, at, name, dest, info->st_mode, *rel);
    if (S_ISLNK(info->st_mode)) return copyLink(path, at, name, dest);
    if (!S_ISREG(info->st_mode))
      return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", path);
    auto src = env_.open(path);
    if (!src.ok()) return src.error();
    return copyRegular(path, src->get(), at, name, dest, info->st_mode, env_);
  }

 private:
  // A directory the copy made, open, with the mode it gets back once its entries are in, when it had to
  // be opened up for the copy to write into it.
  struct MadeDir {
    std::string rel;  // relative to the destination; "." for the destination itself
    base::os::FileDesc fd;
    mode_t mode;
    bool restore;
  };

  // Opens the directory the destination goes into (`name` gets the destination's name there), made with
  // its parents through the Env when the source is a directory, as the caller names it.
  base::Error openParent(const struct ::stat& info, std::string& name) {
    std::string dir;
    splitPath(destDir_, dir, name);
    if (S_ISDIR(info.st_mode)) {
      if (base::Error err = env_.mkdirAll(dir, info.st_mode & 07777); !err.ok()) return err;
    }
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::os::error("open", dir, errno);
    parent_.reset(fd);
    return {};
  }

  base::Error makeDir(const std::string& path, int at, const std::string& name, const std::string& dest,
                      mode_t mode, const std::string& rel) {
    if (::mkdirat(at, name.c_str(), mode & 07777) != 0)
      return errno == EEXIST ? alreadyThere(path, dest) : base::os::error("mkdir", dest, errno);
    int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::os::error("open", dest, errno);
    base::os::FileDesc dir(fd);
    struct ::stat st {};
    // A directory of another user's put in its place between the two is not the copy's own.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return alreadyThere(path, dest);
    // A directory without write and search for its owner is opened up while its entries are made.
    const bool restore = (st.st_mode & 0700) != 0700;
    if (restore && ::fchmod(fd, (st.st_mode & 07777) | 0700) != 0)
      return base::os::error("chmod", dest, errno);
    made_.push_back({rel, std::move(dir), static_cast<mode_t>(st.st_mode & 07777), restore});
    return {};
  }

  // Makes a link named `name` in the directory `at` with the target of the link at `source`.
  static base::Error copyLink(const std::string& source, int at, const std::string& name,
                              const std::string& destination) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return base::os::error("readlink", source, errno);
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), at, name.c_str()) != 0)
      return errno == EEXIST ? alreadyThere(source, destination)
                             : base::os::error("symlink", destination, errno);
    return {};
  }

  // Done with the directory made last: it gets its mode back.
  void leave() {
    MadeDir& d = made_.back();
    if (d.restore) (void)!::fchmod(d.fd.get(), d.mode);
    made_.pop_back();
  }

  const std::string& srcDir_;
  const std::string& destDir_;
  base::Env& env_;
  base::os::FileDesc parent_;
  std::vector<MadeDir> made_;  // from the destination down to the directory made last
};

}  // namespace

base::Error CopyFile(const std::string& source, const std::string& destination, base::Env& env) {
  auto st = env.stat(source);
  if (!st.ok()) return st.error();
  if (!S_ISREG(st->st_mode))
    return base::Errorf(base::ErrorCode::kInvalid, "{} is not a regular file", source);
  auto src = env.open(source);
  if (!src.ok()) return src.error();
  return copyRegular(source, src->get(), AT_FDCWD, destination, destination, st->st_mode, env);
}

base::Error CopyDir(const std::string& srcDir, const std::string& destDir, base::Env& env) {
  if (base::Error err = refuseCopyIntoItself(srcDir, destDir, env); !err.ok()) return err;
  TreeCopy copy(srcDir, destDir, env);
  return env.filepathWalk(srcDir, [&](const std::string& path, const struct ::stat* info,
                                      const base::Error& err) { return copy.visit(path, info, err); });
}

}  // namespace kit::sdk
