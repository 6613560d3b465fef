// Env: the outside world of a program in one interface (files, directories, the environment, temporary
// directories, processes, signals, the clock, standard output and standard error). The runtime, the copy
// helpers and vextrel-capture reach every effect that a test may want to replace through an Env handed to
// them, never through a global: a program's main hands over the real one (Env::Default()); a test builds its
// own, testsupport's FakeEnv, or an EnvWrapper over the real one that overrides one operation. Ownership:
// whoever is handed an Env borrows it, and it must outlive them; Default() lives until the process ends. A
// Process belongs to whoever started it. Threads: the real Env is safe from any thread, except setEnv and
// unsetEnv (the environment is changed before threads start) and the signal watch (set up before threads
// start, then used by the main thread only). A Process is used by the thread that started it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os.h"
#include "base/writer.h"

namespace kit::base {

// Which file was read (device and inode) and its permission bits, so that it is written back into that
// file and no other; and, from the real Env, the directory it was found in, opened when it was read, so
// that it is written back into that directory without its path being followed again. The directory's
// descriptor is shared by the copies of the identity and closes with the last.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  std::shared_ptr<const os::FileDesc> dir;  // none from an Env that has no descriptors
  std::string file;  // with `dir`: the file's path as found (a link at the path followed); its last
                     // element is the file's name in `dir`
};

// A directory that Env::makeDirAt made: open, with the permission bits it was given (the umask taken off).
struct NewDir {
  os::FileDesc fd;
  mode_t mode = 0;
};

// Called once per path of a walk: the path, its status (nullptr when it could not be had) and the error
// met in getting the status or, for a directory, in listing its entries. A returned error stops the walk
// and becomes the walk's result.
using WalkFunc = std::function<Error(const std::string& path, const struct ::stat* info, const Error& err)>;

// Receives a file's whole content. Calling `letGo(n)` says that the first n bytes will not be looked at
// again soon, so that a large file need not stay in memory whole (a byte looked at again is still there);
// `letGo` is empty when the content is held in memory anyway.
using FileReader =
    std::function<Error(std::string_view content, const std::function<void(std::size_t)>& letGo)>;

// The new content of a file: hands its text to `put` piece by piece, in order, and fails with put's error
// or when the text cannot be made. It may be called more than once and gives the same text each time.
using FileContent = std::function<Error(const std::function<Error(std::string_view)>& put)>;

// How Env::startProcess starts a program, besides its name and arguments.
struct StartOptions {
  // When not empty, the program's environment (and so that of everything it starts) gets this variable,
  // set to a value of its own: the run's processes are told by it even when they have left the program's
  // process group and session.
  std::string markVariable;
  // Removed, in order, should this process die without ending the program's run (killed outright): files,
  // and directories once they are empty. For what must not outlive the run, such as a file holding a
  // secret.
  std::vector<std::string> removeIfKilled;
};

// A process that Process::endLeftovers ended: its pid and command line (empty when it could not be read).
struct Leftover {
  pid_t pid;
  std::string command;
};

// A program started by Env::startProcess. Destroying it releases what watches it (it does not stop the
// program); its descriptors close with it.
class Process {
 public:
  virtual ~Process() = default;
  // The read ends of the program's standard output and standard error (close-on-exec pipes).
  virtual int outFd() const = 0;
  virtual int errFd() const = 0;
  // Readable when the program, or a process handed to this one as their subreaper, may have ended: wait
  // tells, and reaps them.
  virtual int endFd() const = 0;
  // The program's wait status once it has ended (it is reaped then), or none while it runs; with `block`,
  // waits for its end. Every process handed to this one as their subreaper that has ended is reaped too,
  // so that none stays a zombie. Fails with "wait <name>: <reason>".
  virtual Result<std::optional<int>> wait(bool block) = 0;
  // Sends `sig` to the program's process group (to the program alone should it have no group of its own).
  virtual void signal(int sig) = 0;
  // Ends what is still running of the program's process group and session and of the processes handed to
  // this one as their subreaper (the run's descendants only): SIGTERM first and, to what has not ended
  // `grace` later, SIGKILL; waits until all of it has ended (for at most `grace` and a few seconds more).
  // Gives what was running, in the order it was found.
  virtual std::vector<Leftover> endLeftovers(std::chrono::milliseconds grace) = 0;
};

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The operating system's.
  static Env& Default();

  // Files.
  // The status of a path, following symbolic links. Fails with "stat <path>: <reason>".
  virtual Result<struct ::stat> stat(const std::string& path) = 0;
  // Opens a file for reading. Fails with "open <path>: <reason>".
  virtual Result<os::FileDesc> open(const std::string& path) = 0;
  // Copies everything from the descriptor `src` to the descriptor `dst`: the byte count, or the first
  // error.
  virtual Result<std::int64_t> osCopyFile(int dst, int src) = 0;
  // Hands the whole content of the file at `path` to `read` and gives read's result; `identity`, when
  // given, gets the identity of the file that was opened (from the real Env with its directory: the one
  // a symbolic link at `path` leads into), also when read fails. Fails with
  // "open <path>: <reason>", "stat <path>: ..." or "read <path>: ...". The real Env maps a regular file
  // of 1 MB or more rather than copying it, and gives back the pages that `read` lets go of.
  virtual Error readFile(const std::string& path, const FileReader& read, FileIdentity* identity) = 0;
  // Replaces the content of the file at `path` with `content`, creating the file (mode 0666 before the
  // umask) when it is missing, without ever leaving it empty or cut short: a content or a write that fails
  // leaves the file as it was (a file that was missing is missing again). The new content goes into a new
  // file of a random name beside it, renamed over it (or, where that cannot be, into the file itself).
  // With `expected`, only the file it names is written, in the directory it was read from (the real Env
  // works through that directory's descriptor, never through the path again): when the file there is
  // another one, or `path` no longer leads to it (its directory was moved or replaced), nothing is written
  // and it fails with "save <path>: not the file the state was read from"; a file that is gone is made
  // anew there with the expected permission bits. Fails with "<operation> <path>: <reason>" or the
  // content's error.
  virtual Error replaceFile(const std::string& path, const FileContent& content,
                            const FileIdentity* expected) = 0;
  // Opens the file at `path` for writing, without changing it (it is not cut short), and closes it again:
  // whether replaceFile could write it. With `read`, the file it names in the directory it was read from.
  // Fails with "open <path>: <reason>".
  virtual Error checkWritable(const std::string& path, const FileIdentity* read) = 0;
  // Creates `path` with mode `perm` and writes `data` to it; fails when anything, a link included,
  // already has that name ("open <path>: file exists").
  virtual Error writeFile(const std::string& path, std::string_view data, mode_t perm) = 0;
  // Removes one file; one that is already gone counts as removed. Fails with "remove <path>: <reason>".
  virtual Error remove(const std::string& path) = 0;
  // The target of the symbolic link at `path`, as written in it. Fails with "readlink <path>: <reason>".
  virtual Result<std::string> readLink(const std::string& path) = 0;

  // Making entries relative to a directory held open, so that no path another user may change meanwhile
  // is followed (the copy helpers). `dir` is a descriptor that openDir or makeDirAt gave, or AT_FDCWD to
  // take `name` as a path; `path` names the entry in messages. Nothing is ever made through a link or over
  // anything that has the name: that fails with the code kExists.
  // The directory at `path`, held open to make entries in. Fails with "open <path>: <reason>".
  virtual Result<os::FileDesc> openDir(const std::string& path) = 0;
  // Makes the directory `name` in `dir` with the permission bits `perm` (less the umask) and opens it: a
  // directory of this process's user (one of another user's found there instead fails with kExists).
  // Fails with "mkdir <path>: <reason>" or "open <path>: <reason>".
  virtual Result<NewDir> makeDirAt(int dir, const std::string& name, mode_t perm,
                                   const std::string& path) = 0;
  // Makes the regular file `name` in `dir` with the permission bits `perm` (less the umask), open for
  // writing. Fails with "open <path>: <reason>".
  virtual Result<os::FileDesc> createFileAt(int dir, const std::string& name, mode_t perm,
                                            const std::string& path) = 0;
  // Makes the symbolic link `name` in `dir`, leading to `target`. Fails with "symlink <path>: <reason>".
  virtual Error makeLinkAt(int dir, const std::string& name, const std::string& target,
                           const std::string& path) = 0;
  // Sets the permission bits of the file or directory open as `fd` (that createFileAt or makeDirAt gave)
  // to `perm`, the umask aside. Fails with "chmod <path>: <reason>".
  virtual Error setMode(int fd, mode_t perm, const std::string& path) = 0;

  // Directories.
  // Visits `root` and then, depth first, each directory's entries in ascending byte order of their names,
  // each directory before its contents, without following symbolic links. A directory's entry list is
  // read before the directory is visited; a directory whose list fails is visited with that error and its
  // entries are skipped.
  virtual Error filepathWalk(const std::string& root, const WalkFunc& fn) = 0;
  // Creates `path` and any missing parents with mode `perm`; an existing directory is no error.
  virtual Error mkdirAll(const std::string& path, mode_t perm) = 0;
  // A new directory with owner-only access under `dir` ($TMPDIR, or /tmp, when empty), named `prefix`
  // followed by six random characters (from the kernel's random source: nobody can take the name first).
  // Fails with "mkdirtemp <dir>/<prefix>*: <reason>".
  virtual Result<std::string> mkdirTemp(const std::string& dir, const std::string& prefix) = 0;

  // The environment of this process (which a program it starts inherits).
  // The value of `key`; empty when unset.
  virtual std::string getEnv(const std::string& key) = 0;
  virtual Error setEnv(const std::string& key, const std::string& value) = 0;
  virtual Error unsetEnv(const std::string& key) = 0;

  // Processes.
  // Starts program `name` (looked up in the absolute directories of PATH when it holds no "/"; an empty or
  // relative entry, which would name the working directory, is skipped) with argument 0 `name` and then
  // `args`, in this process's environment and working directory: in a session (and process group) of its
  // own without a controlling terminal, killed when this process dies, standard input from /dev/null,
  // standard output and standard error into two new pipes, no other descriptor, the watched signals,
  // SIGPIPE and SIGXFSZ at their default action and the signal mask from before the watch. Should this
  // process be killed outright, a supervisor removes what `options` names and kills every process of the run
  // (its group, its session, and with a mark variable everything that carries the mark). While the Process
  // lives, this process is the subreaper of what the program starts. Fails with "start <name>: <reason>" (a
  // missing or non-executable program included; nothing is left running then).
  virtual Result<std::unique_ptr<Process>> startProcess(const std::string& name,
                                                        const std::vector<std::string>& args,
                                                        const StartOptions& options) = 0;
  // Ends this process with `code`.
  [[noreturn]] virtual void exit(int code) = 0;

  // Signals: the cancel signals SIGINT, SIGTERM and SIGHUP, watched rather than left to end the process.
  // Starts watching (those not ignored now); nothing when already watching. Fails with the reason the
  // watch could not be had (nothing changed then).
  virtual Error watchCancelSignals() = 0;
  // Stops watching: what is pending is dropped and what was taken is forgotten.
  virtual void stopWatchingCancelSignals() = 0;
  virtual bool watchingCancelSignals() = 0;
  // Readable while a cancel signal is pending; -1 when not watching.
  virtual int cancelSignalFd() = 0;
  // Takes the next pending cancel signal (0 when none is pending) and remembers the first one taken.
  virtual int takeCancelSignal() = 0;
  // The first cancel signal that came (any still pending are taken first); 0 when none came or when not
  // watching.
  virtual int cancelledBy() = 0;

  // The clock that deadlines are measured on.
  virtual std::chrono::steady_clock::time_point now() = 0;

  // Standard output: where the schema model and the log lines are printed.
  virtual Writer& standardOutput() = 0;
  // Standard error: where the option parser's help and errors and the count of lost log lines go.
  virtual Writer& standardError() = 0;
};

// An Env that hands every call to another one, the target: a test derives from it and overrides only the
// operations it replaces. The target is borrowed and must outlive the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  Result<struct ::stat> stat(const std::string& path) override { return target_.stat(path); }
  Result<os::FileDesc> open(const std::string& path) override { return target_.open(path); }
  Result<std::int64_t> osCopyFile(int dst, int src) override { return target_.osCopyFile(dst, src); }
  Error readFile(const std::string& path, const FileReader& read, FileIdentity* identity) override {
    return target_.readFile(path, read, identity);
  }
  Error replaceFile(const std::string& path, const FileContent& content,
                    const FileIdentity* expected) override {
    return target_.replaceFile(path, content, expected);
  }
  Error checkWritable(const std::string& path, const FileIdentity* read) override {
    return target_.checkWritable(path, read);
  }
  Error writeFile(const std::string& path, std::string_view data, mode_t perm) override {
    return target_.writeFile(path, data, perm);
  }
  Error remove(const std::string& path) override { return target_.remove(path); }
  Result<std::string> readLink(const std::string& path) override { return target_.readLink(path); }
  Result<os::FileDesc> openDir(const std::string& path) override { return target_.openDir(path); }
  Result<NewDir> makeDirAt(int dir, const std::string& name, mode_t perm, const std::string& path) override {
    return target_.makeDirAt(dir, name, perm, path);
  }
  Result<os::FileDesc> createFileAt(int dir, const std::string& name, mode_t perm,
                                    const std::string& path) override {
    return target_.createFileAt(dir, name, perm, path);
  }
  Error makeLinkAt(int dir, const std::string& name, const std::string& target,
                   const std::string& path) override {
    return target_.makeLinkAt(dir, name, target, path);
  }
  Error setMode(int fd, mode_t perm, const std::string& path) override {
    return target_.setMode(fd, perm, path);
  }
  Error filepathWalk(const std::string& root, const WalkFunc& fn) override {
    return target_.filepathWalk(root, fn);
  }
  Error mkdirAll(const std::string& path, mode_t perm) override { return target_.mkdirAll(path, perm); }
  Result<std::string> mkdirTemp(const std::string& dir, const std::string& prefix) override {
    return target_.mkdirTemp(dir, prefix);
  }
  std::string getEnv(const std::string& key) override { return target_.getEnv(key); }
  Error setEnv(const std::string& key, const std::string& value) override {
    return target_.setEnv(key, value);
  }
  Error unsetEnv(const std::string& key) override { return target_.unsetEnv(key); }
  Result<std::unique_ptr<Process>> startProcess(const std::string& name, const std::vector<std::string>& args,
                                                const StartOptions& options) override {
    return target_.startProcess(name, args, options);
  }
  [[noreturn]] void exit(int code) override {
    target_.exit(code);
    std::abort();  // the target's exit returned
  }
  Error watchCancelSignals() override { return target_.watchCancelSignals(); }
  void stopWatchingCancelSignals() override { target_.stopWatchingCancelSignals(); }
  bool watchingCancelSignals() override { return target_.watchingCancelSignals(); }
  int cancelSignalFd() override { return target_.cancelSignalFd(); }
  int takeCancelSignal() override { return target_.takeCancelSignal(); }
  int cancelledBy() override { return target_.cancelledBy(); }
  std::chrono::steady_clock::time_point now() override { return target_.now(); }
  Writer& standardOutput() override { return target_.standardOutput(); }
  Writer& standardError() override { return target_.standardError(); }

 private:
  Env& target_;
};

}  // namespace kit::base
