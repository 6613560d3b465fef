// CopyFile and CopyDir.
#include "sdk/copy.h"

#include <fcntl.h>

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
// `cause`, when given, is the Env's error that found it there.
base::Error alreadyThere(const std::string& source, const std::string& destination,
                         const base::Error& cause = {}) {
  return base::Error::WithCause(
      base::ErrorCode::kExists,
      fmt::format("copy {} to {}: the destination already exists (the copy writes only what it creates)",
                  source, destination),
      cause);
}

// Copies the open regular file `src` (the file at `source`) into a new file named `name` in the
// directory `at` (AT_FDCWD: `name` is a path), at `destination`, with the permission bits of `mode`
// (never a set-ID or sticky bit): the file is created by the copy, never opened through a link or over
// anything that has the name.
base::Error copyRegular(const std::string& source, int src, int at, const std::string& name,
                        const std::string& destination, mode_t mode, base::Env& env) {
  auto dst = env.createFileAt(at, name, 0600, destination);
  if (!dst.ok())
    return dst.error().code() == base::ErrorCode::kExists ? alreadyThere(source, destination, dst.error())
                                                          : dst.error();
  auto copied = env.osCopyFile(dst->get(), src);
  if (!copied.ok())
    return base::Error::Wrap(fmt::format("copy {} to {}", source, destination), copied.error());
  return env.setMode(dst->get(), mode & 0777, destination);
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
      base::PathParts parts = base::splitPath(*rel);  // filepathRel gives a clean path
      name = std::move(parts.name);
      const std::string& parentRel = parts.dir;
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
    base::PathParts parts = base::splitPath(base::CleanPath(destDir_));
    name = std::move(parts.name);
    if (S_ISDIR(info.st_mode)) {
      if (base::Error err = env_.mkdirAll(parts.dir, info.st_mode & 0777); !err.ok()) return err;
    }
    auto dir = env_.openDir(parts.dir);
    if (!dir.ok()) return dir.error();
    parent_ = std::move(*dir);
    return {};
  }

  // Makes the directory `name` in `at` with the permission bits of `mode`: never a set-ID or sticky bit,
  // not even a set-group-ID bit that its parent hands down.
  base::Error makeDir(const std::string& path, int at, const std::string& name, const std::string& dest,
                      mode_t mode, const std::string& rel) {
    auto made = env_.makeDirAt(at, name, mode & 0777, dest);
    if (!made.ok())
      return made.error().code() == base::ErrorCode::kExists ? alreadyThere(path, dest, made.error())
                                                             : made.error();
    const auto final = static_cast<mode_t>(made->mode & 0777);
    // A directory without write and search for its owner is opened up while its entries are made.
    const auto working = static_cast<mode_t>(final | 0700);
    if (made->mode != working) {
      if (base::Error err = env_.setMode(made->fd.get(), working, dest); !err.ok()) return err;
    }
    made_.push_back({rel, std::move(made->fd), final, working != final});
    return {};
  }

  // Makes a link named `name` in the directory `at` with the target of the link at `source`.
  base::Error copyLink(const std::string& source, int at, const std::string& name,
                       const std::string& destination) {
    auto target = env_.readLink(source);
    if (!target.ok()) return target.error();
    base::Error err = env_.makeLinkAt(at, name, *target, destination);
    return err.code() == base::ErrorCode::kExists ? alreadyThere(source, destination, err) : err;
  }

  // Done with the directory made last: it gets its mode back.
  void leave() {
    MadeDir& d = made_.back();
    // Best effort: the copy is made, and a mode not given back leaves it open to its owner alone.
    if (d.restore) (void)env_.setMode(d.fd.get(), d.mode, d.rel);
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
