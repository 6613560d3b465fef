// The fake Env: files in memory, its own environment, scripted programs, cancels a test sends.
#include "testsupport/fake_env.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "testsupport/process.h"

namespace kit::testsupport {
namespace {

using base::Error;

// Every entry reports this one device, so two entries are told apart by `ino` alone.
constexpr dev_t kFakeDevice = 0xfa4e;

// The directory that holds `path` ("/" for a path right under the root, "." for a bare name).
std::string parentOf(const std::string& path) { return base::splitPath(path).dir; }

mode_t typeBits(const FakeEnv::File& f) { return f.link ? S_IFLNK : f.dir ? S_IFDIR : S_IFREG; }

// A started program as FakeEnv::Program scripts it: its output waits in two pipes, its end is told
// through a third.
class FakeProcess final : public base::Process {
 public:
  // `program` is copied, so a test may script the next program without changing one already
  // started.
  FakeProcess(FakeEnv& env, const FakeEnv::Program& program) : env_(env), program_(program) {}

  // Fails with the errno of a pipe that cannot be made.
  int start() {
    // The write ends are local: they close when start returns, so a reader meets the end of the
    // stream right after the scripted output.
    base::os::FileDesc outWrite, errWrite;
    // All three pipes are attempted before the loop looks at a result; the first errno in that
    // order is the one returned.
    for (int err : {base::os::makePipe(outRead_, outWrite), base::os::makePipe(errRead_, errWrite),
                    base::os::makePipe(endRead_, endWrite_)}) {
      if (err != 0) return err;
    }
    // At most a pipe's buffer each, as documented: the writes cannot block, and a test sees what came.
    (void)base::os::writeAll(outWrite.get(), program_.out, "the program's standard output");
    (void)base::os::writeAll(errWrite.get(), program_.err, "the program's standard error");
    // The end is told only after the output is in the pipes, so whoever wakes on endFd() finds the
    // output there.
    if (!program_.untilSignalled) end();
    return 0;
  }

  int outFd() const override { return outRead_.get(); }
  int errFd() const override { return errRead_.get(); }
  int endFd() const override { return endRead_.get(); }

  // The status is the scripted one, whichever signal was sent: exitCode 3 gives 3 << 8 = 768, and
  // killedBy 9 gives 9 whatever exitCode holds. With `block` it answers at once, even for a
  // program still waiting for its signal.
  base::Result<std::optional<int>> wait(bool block) override {
    if (!ended_ && !block) return std::optional<int>();
    // The wait status as the kernel makes it: the exit status in the second byte, or the signal.
    return std::optional<int>(program_.killedBy != 0 ? program_.killedBy : (program_.exitCode & 0xff) << 8);
  }

  // Any signal ends the program, whatever its number. One sent after the end is still recorded in
  // `done`.
  void signal(int sig) override {
    env_.done.push_back("signal " + std::to_string(sig));
    end();
  }

  std::vector<base::Leftover> endLeftovers(std::chrono::milliseconds) override { return {}; }

 private:
  void end() {
    // The end byte is written once, however many signals arrive.
    if (ended_) return;
    ended_ = true;
    char b = 1;
    (void)!::write(endWrite_.get(), &b, 1);
  }

  FakeEnv& env_;
  FakeEnv::Program program_;
  bool ended_ = false;
  // Unlike the other write ends, endWrite_ is kept, because end() may be called long after
  // start().
  base::os::FileDesc outRead_, errRead_, endRead_, endWrite_;
};

}  // namespace

void FakeEnv::putFile(const std::string& path, std::string data, mode_t mode) {
  putDir(parentOf(path));
  // Forget the descriptor of a file createFileAt made here; otherwise the next find() would put
  // its content back over `data`.
  written_.erase(path);
  // The new inode number makes this a different file to replaceFile, even at the same path.
  files[path] = File{std::move(data), mode, false, nextIno_++};
}

void FakeEnv::putDir(const std::string& path, mode_t mode) {
  // This ends the recursion, and leaves a directory already there with its mode and inode. For
  // "/a/b/c" with only "/a" present, the calls climb to "/a" and then make "/a/b" and "/a/b/c".
  // `mode` applies to the last one only; missing parents get the default.
  if (path == "/" || path == "." || isDir(path)) return;
  putDir(parentOf(path));
  files[path] = File{"", mode, true, nextIno_++};
}

// Being the test's own look at a file, this does not go through `before`. An empty file gives an
// empty string, which is distinct from none.
std::optional<std::string> FakeEnv::fileData(const std::string& path) {
  const File* f = find(path, true);
  if (!f || f->dir) return std::nullopt;
  return f->data;
}

void FakeEnv::cancel(int sig) {
  // A signal already pending is not pending twice, as the kernel keeps one of each.
  if (!watching_ || !pending_.insert(sig).second) return;
  char b = 1;
  (void)!::write(cancelWrite_.get(), &b, 1);
}

std::vector<std::string> FakeEnv::doneOf(std::string_view op) const {
  std::vector<std::string> what;
  for (const std::string& d : done) {
    // The space must follow `op` directly, so doneOf("mkdir") takes "/a" from "mkdir /a" but skips
    // "mkdirtemp /tmp/x". The size test comes first to keep d[op.size()] in range.
    if (d.size() > op.size() && d.compare(0, op.size(), op) == 0 && d[op.size()] == ' ')
      what.push_back(d.substr(op.size() + 1));
  }
  return what;
}

// The operations call this before they look anything up, so they see whatever `before` changed in
// `files`. With no `before` set, the answer is success.
Error FakeEnv::check(std::string_view op, const std::string& what) {
  return before ? before(op, what) : Error();
}

// The pointer leads into `files` and holds until that entry is erased; adding other entries does
// not disturb it.
FakeEnv::File* FakeEnv::find(const std::string& path, bool follow) {
  const std::string at = follow ? resolve(path) : path;
  auto it = files.find(at);
  if (it == files.end()) return nullptr;
  // For a file made by createFileAt the descriptor is the source and `data` a copy, refreshed on
  // each lookup. Code that reads `files` directly may see older content.
  if (auto w = written_.find(at); w != written_.end()) it->second.data = readWhole(w->second->get());
  return &it->second;
}

// Only a link at the whole path is followed; a link among its parent directories is not.
std::string FakeEnv::resolve(const std::string& path) {
  std::string at = path;
  // The limit ends a circle of links. The path returned then still names a link, so isDir() says
  // no.
  for (int hops = 0; hops < 40; ++hops) {
    auto it = files.find(at);
    if (it == files.end() || !it->second.link) return at;
    const std::string& target = it->second.data;
    // A relative target counts from the directory of the link: "/a/l" with the target "f" leads to
    // "/a/f".
    at = !target.empty() && target[0] == '/' ? base::CleanPath(target)
                                             : base::filepathJoin({parentOf(at), target});
  }
  return at;
}

bool FakeEnv::isDir(const std::string& path) {
  if (path == "/" || path == ".") return true;
  const File* f = find(path, true);
  return f && f->dir;
}

base::Result<struct ::stat> FakeEnv::stat(const std::string& path) {
  if (Error err = check("stat", path); !err.ok()) return err;
  struct ::stat st {};
  // The root and the working directory have no entry in `files`, so they are answered here, with
  // device and inode left at zero.
  if (path == "/" || path == ".") {
    st.st_mode = S_IFDIR | 0755;
    return st;
  }
  const File* f = find(path, true);
  // A link that leads nowhere ends here too, and the error names the path asked for.
  if (!f) return base::os::error("stat", path, ENOENT);
  st.st_dev = kFakeDevice;
  st.st_ino = f->ino;
  st.st_mode = typeBits(*f) | f->mode;
  st.st_size = static_cast<off_t>(f->data.size());
  return st;
}

base::Result<base::os::FileDesc> FakeEnv::open(const std::string& path) {
  if (Error err = check("open", path); !err.ok()) return err;
  const File* f = find(path, true);
  if (!f) return base::os::error("open", path, ENOENT);
  // The content in a descriptor of its own, as a file opened for reading.
  base::os::FileDesc fd(::memfd_create("fake-env-file", MFD_CLOEXEC));
  if (!fd) return base::os::error("open", path, errno);
  // The kernel may give this descriptor the number of a closed directory handle. Left in handles_,
  // that number would make an ordinary file pass for the directory in entryPath.
  forgetHandle(fd.get());
  // The descriptor gets a snapshot: later changes to the file do not reach it. Writing leaves the
  // offset at the end, hence the seek back to the start.
  if (Error err = base::os::writeAll(fd.get(), f->data, path); !err.ok()) return err;
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

base::Result<std::int64_t> FakeEnv::osCopyFile(int dst, int src) {
  // Between two descriptors the test holds: nothing outside it.
  return Env::Default().osCopyFile(dst, src);
}

Error FakeEnv::readFile(const std::string& path, const base::FileReader& read, base::FileIdentity* identity) {
  if (Error err = check("read", path); !err.ok()) return err;
  const File* f = find(path, true);
  if (!f) return base::os::error("open", path, ENOENT);
  // Filled in before the directory check, so the caller has the identity even when the result is
  // EISDIR.
  if (identity) {
    // No directory descriptor: the fake's files are found by their paths.
    *identity = {kFakeDevice, f->ino, static_cast<mode_t>(typeBits(*f) | f->mode), nullptr, path};
  }
  if (f->dir) return base::os::error("read", path, EISDIR);
  return read(f->data, nullptr);
}

Error FakeEnv::replaceFile(const std::string& path, const base::FileContent& content,
                           const base::FileIdentity* expected) {
  if (Error err = check("replace", path); !err.ok()) return err;
  const std::string at = resolve(path);  // the file a link leads to is replaced, not the link
  const File* f = find(at);
  if (f && f->dir) return base::os::error("open", path, EISDIR);
  if (!f && !isDir(parentOf(at))) return base::os::error("open", path, ENOENT);
  // The identity is compared only while a file is there. If it has gone since it was read, a new
  // one is made below.
  if (f && expected && f->ino != expected->ino)
    return base::Errorf(base::ErrorCode::kInvalid, "save {}: not the file the state was read from", path);
  std::string text;
  // The new text is gathered in full first, so when `content` fails the old file is untouched and
  // nothing is recorded.
  if (Error err = content([&](std::string_view piece) {
        text.append(piece);
        return Error();
      });
      !err.ok()) {
    return err;
  }
  // From here `data` is the content; a descriptor still listed would overwrite it at the next
  // find().
  written_.erase(at);
  if (f) {
    // A new file renamed over the old one, as the real one does: an identity read before is spent.
    files[at].data = std::move(text);
    files[at].ino = nextIno_++;
  } else {
    // A lost file gets back the permissions it was read with, the mask dropping the type bits:
    // 0100600 becomes 0600. Without an identity it is 0666 less the umask, 0644 with 022.
    files[at] = File{std::move(text), expected ? expected->mode & 0777 : 0666 & ~umask, false, nextIno_++};
  }
  done.push_back("replace " + path);
  return {};
}

// The permission bits are not consulted; a test that wants a refusal gives one through `before`.
Error FakeEnv::checkWritable(const std::string& path, const base::FileIdentity* /*read*/) {
  if (Error err = check("writable", path); !err.ok()) return err;
  const File* f = find(path, true);
  if (!f) return base::os::error("open", path, ENOENT);
  if (f->dir) return base::os::error("open", path, EISDIR);
  return {};
}

Error FakeEnv::writeFile(const std::string& path, std::string_view data, mode_t perm) {
  if (Error err = check("write", path); !err.ok()) return err;
  // The lookup does not follow links, so even a link that leads nowhere counts as existing.
  if (find(path)) return base::os::error("open", path, EEXIST);
  if (!isDir(parentOf(path))) return base::os::error("open", path, ENOENT);
  files[path] = File{std::string(data), static_cast<mode_t>(perm & ~umask), false, nextIno_++};
  done.push_back("write " + path);
  return {};
}

Error FakeEnv::remove(const std::string& path) {
  if (Error err = check("remove", path); !err.ok()) return err;
  // A link is not followed: the link itself goes, and what it leads to stays.
  if (const File* f = find(path); f && f->dir) {
    // As remove(3): an empty directory goes too.
    for (const auto& [other, file] : files) {
      if (parentOf(other) == path) return base::os::error("remove", path, ENOTEMPTY);
    }
  }
  files.erase(path);  // one already gone counts as removed
  written_.erase(path);
  done.push_back("remove " + path);
  return {};
}

Error FakeEnv::walk(const std::string& path, const File& file, const base::WalkFunc& fn) {
  struct ::stat st {};
  st.st_dev = kFakeDevice;
  st.st_ino = file.ino;
  st.st_mode = typeBits(file) | file.mode;
  st.st_size = static_cast<off_t>(file.data.size());
  if (Error err = fn(path, &st, Error()); !err.ok() || !file.dir) return err;
  // The map keeps paths in byte order; the entries of `path` are those whose parent it is.
  std::vector<std::string> children;
  // The names are copied before any visit, because a visit may erase entries and so invalidate an
  // iterator over `files`.
  for (const auto& [child, f] : files) {
    if (parentOf(child) == path) children.push_back(child);
  }
  for (const std::string& child : children) {
    // Links are not followed, so one to a directory is visited as a link and not entered. The
    // lookup also refreshes the size reported for a file still being written.
    const File* f = find(child);
    if (!f) continue;  // removed by the visit before
    if (Error err = walk(child, *f, fn); !err.ok()) return err;
  }
  return {};
}

Error FakeEnv::filepathWalk(const std::string& root, const base::WalkFunc& fn) {
  if (Error err = check("walk", root); !err.ok()) return err;
  const File* f = find(root);
  // A missing root is reported to the visitor, whose answer becomes the result of the walk.
  if (!f) return fn(root, nullptr, base::os::error("lstat", root, ENOENT));
  return walk(root, *f, fn);
}

Error FakeEnv::mkdirAll(const std::string& path, mode_t perm) {
  if (Error err = check("mkdir", path); !err.ok()) return err;
  // Each missing directory from the top down; a file in the way fails.
  std::vector<std::string> missing;
  // The climb stops at the first existing directory, at the latest "/" or ".". For "/a/b/c" with
  // "/a" present it collects "/a/b/c", then "/a/b", and the loop below makes them in reverse.
  // Nothing is made until the climb succeeds, so a failure leaves no partial path.
  for (std::string p = base::CleanPath(path); !isDir(p); p = parentOf(p)) {
    // isDir() has already followed links, so whatever is found here is no directory: a file, or a
    // link that does not lead to one.
    if (find(p)) return base::os::error("mkdir", p, ENOTDIR);
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    files[*it] = File{"", static_cast<mode_t>(perm & ~umask), true, nextIno_++};
  // One record for the whole call, written even when every directory was already there.
  done.push_back("mkdir " + path);
  return {};
}

base::Result<std::string> FakeEnv::mkdirTemp(const std::string& dir, const std::string& prefix) {
  if (Error err = check("mkdirtemp", prefix); !err.ok()) return err;
  // TMPDIR comes from `vars`, not from the environment of the test process.
  std::string parent = dir.empty() ? getEnv("TMPDIR") : dir;
  if (parent.empty()) {
    parent = "/tmp";
    putDir(parent, 01777);  // as every system has it
  }
  if (!isDir(parent)) return base::os::error("mkdirtemp", base::filepathJoin({parent, prefix + "*"}), ENOENT);
  // The counter makes the names predictable: the first call with the prefix "kit-" and no TMPDIR
  // gives "/tmp/kit-R0". It runs on across prefixes and directories.
  std::string path = base::filepathJoin({parent, prefix + "R" + std::to_string(tempDirs_++)});
  // Private to the owner as mkdtemp(3) makes it, with no umask applied.
  files[path] = File{"", 0700, true, nextIno_++};
  done.push_back("mkdirtemp " + path);
  return path;
}

base::Result<std::string> FakeEnv::readLink(const std::string& path) {
  if (Error err = check("readlink", path); !err.ok()) return err;
  // The link itself is wanted, so it is not followed.
  const File* f = find(path);
  if (!f) return base::os::error("readlink", path, ENOENT);
  if (!f->link) return base::os::error("readlink", path, EINVAL);
  return f->data;
}

base::Result<base::os::FileDesc> FakeEnv::handleFor(const std::string& path, std::string_view op) {
  base::os::FileDesc fd(::memfd_create("fake-env-handle", MFD_CLOEXEC));
  if (!fd) return base::os::error(op, path, errno);
  // An assignment rather than an insert: a number the kernel reuses must take its new meaning.
  handles_[fd.get()] = path;
  return fd;
}

// `path` serves only for the error text. With `dir` standing for "/a/d", the name "f" gives
// "/a/d/f".
base::Result<std::string> FakeEnv::entryPath(int dir, const std::string& name, std::string_view op,
                                             const std::string& path) {
  if (dir == AT_FDCWD) return base::CleanPath(name);
  auto it = handles_.find(dir);
  if (it == handles_.end()) return base::os::error(op, path, EBADF);
  return base::filepathJoin({it->second, name});
}

// `op` is the name `before` sees and `sysOp` the one in the error: createFileAt passes "create"
// and "open".
base::Result<std::string> FakeEnv::newEntry(int dir, const std::string& name, std::string_view op,
                                            std::string_view sysOp, const std::string& path) {
  if (Error err = check(op, path); !err.ok()) return err;
  auto at = entryPath(dir, name, sysOp, path);
  if (!at.ok()) return at.error();
  if (find(*at)) return base::os::error(sysOp, path, EEXIST);
  if (!isDir(parentOf(*at))) return base::os::error(sysOp, path, ENOENT);
  return at;
}

base::Result<base::os::FileDesc> FakeEnv::openDir(const std::string& path) {
  if (Error err = check("opendir", path); !err.ok()) return err;
  // Resolved first, so the handle stands for the directory itself and keeps doing so if the link
  // is later changed.
  const std::string at = resolve(base::CleanPath(path));
  if (!isDir(at)) return base::os::error("open", path, find(at) ? ENOTDIR : ENOENT);
  return handleFor(at, "open");
}

base::Result<base::NewDir> FakeEnv::makeDirAt(int dir, const std::string& name, mode_t perm,
                                              const std::string& path) {
  auto at = newEntry(dir, name, "mkdir", "mkdir", path);
  if (!at.ok()) return at.error();
  // The special bits survive, less the umask: 01777 with 022 gives 01755. The result is handed
  // back so the caller knows the mode actually set.
  const auto mode = static_cast<mode_t>(perm & 07777 & ~umask);
  files[*at] = File{"", mode, true, nextIno_++};
  auto fd = handleFor(*at, "open");
  if (!fd.ok()) return fd.error();
  done.push_back("mkdir " + path);
  return base::NewDir{std::move(*fd), mode};
}

base::Result<base::os::FileDesc> FakeEnv::createFileAt(int dir, const std::string& name, mode_t perm,
                                                       const std::string& path) {
  auto at = newEntry(dir, name, "create", "open", path);
  if (!at.ok()) return at.error();
  auto fd = handleFor(*at, "open");
  if (!fd.ok()) return fd.error();
  // The file's content is what is written to the descriptor, read back whenever it is looked at.
  const int kept = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return base::os::error("open", path, errno);
  // The duplicate shares the memory file with the caller's descriptor, so the content can still be
  // read after the caller closes theirs.
  written_[*at] = std::make_shared<base::os::FileDesc>(kept);
  files[*at] = File{"", static_cast<mode_t>(perm & 07777 & ~umask), false, nextIno_++};
  done.push_back("create " + path);
  return fd;
}

Error FakeEnv::makeLinkAt(int dir, const std::string& name, const std::string& target,
                          const std::string& path) {
  auto at = newEntry(dir, name, "symlink", "symlink", path);
  if (!at.ok()) return at.error();
  // The target is stored as given and need not exist; resolve() interprets it at each lookup. The
  // umask plays no part in a link's mode.
  files[*at] = File{target, 0777, false, nextIno_++, true};
  done.push_back("symlink " + path);
  return {};
}

Error FakeEnv::setMode(int fd, mode_t perm, const std::string& path) {
  if (Error err = check("chmod", path); !err.ok()) return err;
  auto it = handles_.find(fd);
  // The descriptor leads to a path and the path to the entry, so an entry removed since then fails
  // just like an unknown descriptor.
  File* f = it == handles_.end() ? nullptr : find(it->second);
  if (!f) return base::os::error("chmod", path, EBADF);
  // As with chmod(2), the umask is not applied.
  f->mode = perm & 07777;
  done.push_back("chmod " + path);
  return {};
}

std::string FakeEnv::getEnv(const std::string& key) {
  auto it = vars.find(key);
  // A variable that is unset and one set to nothing look the same to the caller.
  return it == vars.end() ? "" : it->second;
}

Error FakeEnv::setEnv(const std::string& key, const std::string& value) {
  if (Error err = check("setenv", key); !err.ok()) return err;
  vars[key] = value;
  done.push_back("setenv " + key);
  return {};
}

Error FakeEnv::unsetEnv(const std::string& key) {
  if (Error err = check("unsetenv", key); !err.ok()) return err;
  // Unsetting a key that is not there succeeds and is recorded.
  vars.erase(key);
  done.push_back("unsetenv " + key);
  return {};
}

base::Result<std::unique_ptr<base::Process>> FakeEnv::startProcess(const std::string& name,
                                                                   const std::vector<std::string>& args,
                                                                   const base::StartOptions& options) {
  if (Error err = check("start", name); !err.ok()) return err;
  if (program.startError != 0) return base::os::error("start", name, program.startError);
  auto process = std::make_unique<FakeProcess>(*this, program);
  // The pipes are real and can fail; the start is recorded only after they are made, so `started`
  // lists successful starts alone.
  if (int err = process->start(); err != 0) return base::os::error("start", name, err);
  std::vector<std::string> command{name};
  command.insert(command.end(), args.begin(), args.end());
  started.push_back(std::move(command));
  startOptions = options;
  done.push_back("start " + name);
  return std::unique_ptr<base::Process>(std::move(process));
}

void FakeEnv::exit(int code) {
  done.push_back("exit " + std::to_string(code));
  // The throw is what keeps the promise of [[noreturn]]; the record comes first because nothing
  // after it runs.
  throw Exited{code};
}

Error FakeEnv::watchCancelSignals() {
  // A second call changes nothing: pending signals and the first one taken are kept.
  if (watching_) return {};
  if (int err = base::os::makePipe(cancelRead_, cancelWrite_); err != 0)
    return base::os::error("signalfd", "SIGINT, SIGTERM and SIGHUP", err);
  ::fcntl(cancelRead_.get(), F_SETFL, O_NONBLOCK);
  watching_ = true;
  first_ = 0;
  return {};
}

void FakeEnv::stopWatchingCancelSignals() {
  if (!watching_) return;
  // The set and the pipe are dropped together, so the next watch starts with no signals and no
  // bytes left over.
  pending_.clear();
  cancelRead_.reset();
  cancelWrite_.reset();
  first_ = 0;
  watching_ = false;
}

int FakeEnv::takeCancelSignal() {
  if (!watching_ || pending_.empty()) return 0;
  // The lowest number first, as the kernel hands them out.
  int sig = *pending_.begin();
  pending_.erase(pending_.begin());
  char b;
  (void)!::read(cancelRead_.get(), &b, 1);
  // Only the first signal taken is remembered, until the watching stops.
  if (first_ == 0) first_ = sig;
  return sig;
}

int FakeEnv::cancelledBy() {
  // Draining the pending signals sets first_ if none was taken before: with 15 and 2 pending the
  // answer is 2, but if 15 had been taken earlier it stays 15. It is 0 when no signal came.
  while (takeCancelSignal() != 0) {
  }
  return first_;
}

}  // namespace kit::testsupport
