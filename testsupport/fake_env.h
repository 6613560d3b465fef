// FakeEnv: an Env (base/env.h) that reaches nothing outside the test. Files, directories and symbolic
// links live in memory (the descriptors it hands out for the entries it makes in a directory held open
// stand for them, and a file it makes holds what is written to its descriptor), the environment and the
// temporary directories are its own, cancel signals are the ones a test sends, a started program does
// what the test scripted, standard output and standard error are kept, and exit unwinds to the test. It
// records what it did, and a test may make any operation fail (or act at that moment) through `before`.
// Its clock is the real one: the code under test still waits on real descriptors. What it shares with
// the real Env is held by testsupport/env_contract_test.cpp.
// Ownership: the test owns it; a Process it hands out, and the descriptors of both, must not outlive it.
// Threads: one thread at a time (the test and the code it calls); what a Process gives may be read from
// any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/os.h"
#include "testsupport/string_writer.h"

namespace kit::testsupport {

class FakeEnv : public base::Env {
 public:
  // Thrown by exit(), so that code that never returns unwinds to the test.
  struct Exited {
    int code;
  };

  // A file, a directory or a symbolic link (`data` holds its target).
  struct File {
    std::string data;
    mode_t mode = 0644;  // permission bits
    bool dir = false;
    ino_t ino = 0;  // given when it is made
    bool link = false;
  };

  // What a started program does: it writes `out` and `err` to its streams at once (at most a pipe's
  // buffer each) and ends with the exit status `exitCode`, or by the signal `killedBy`, at once or, with
  // `untilSignalled`, once a signal is sent to it. With `startError` (an errno) it cannot be started.
  struct Program {
    std::string out = {}, err = {};
    int exitCode = 0;
    int killedBy = 0;
    bool untilSignalled = false;
    int startError = 0;
  };

  FakeEnv() = default;

  // Makes a file (its missing parents as directories of mode 0755), replacing one of that name.
  void putFile(const std::string& path, std::string data, mode_t mode = 0644);
  // Makes a directory and its missing parents.
  void putDir(const std::string& path, mode_t mode = 0755);
  // The content of the file at `path` (a link followed); none when there is no such file.
  std::optional<std::string> fileData(const std::string& path);

  // Sends the cancel signal `sig`, as if it came from outside: one that is pending already stays pending
  // once, and the lowest number is taken first. While nothing watches the cancel signals it is lost (the
  // real one would end the process).
  void cancel(int sig);

  // What `op` was done to, in order: doneOf("setenv") gives the keys set.
  std::vector<std::string> doneOf(std::string_view op) const;

  // The file system, by path ("/" always exists).
  std::map<std::string, File> files;
  // The environment.
  std::map<std::string, std::string> vars;
  // Taken off the permission bits of what is made, as the real one's umask is.
  mode_t umask = 022;
  // What every started program does.
  Program program;
  // The name and arguments of each program started, in order, and the options of the last one.
  std::vector<std::vector<std::string>> started;
  base::StartOptions startOptions;
  // The operations that succeeded, in order, each "<op> <what>": "setenv KEY", "unsetenv KEY",
  // "remove PATH", "write PATH" (writeFile), "replace PATH", "mkdir PATH" (mkdirAll and makeDirAt),
  // "create PATH" (createFileAt), "symlink PATH", "chmod PATH", "mkdirtemp PATH", "start NAME", "signal
  // NUMBER" (to a started program), "exit CODE".
  std::vector<std::string> done;
  // Called before each operation that may fail with its name ("stat", "open", "read", "replace",
  // "writable" (checkWritable), "write", "remove", "readlink", "opendir", "mkdir" (mkdirAll and makeDirAt),
  // "create" (createFileAt), "symlink", "chmod", "walk", "mkdirtemp", "setenv", "unsetenv", "start") and
  // what it is done to (a path; a key; for mkdirtemp, the prefix; for start, the program). An
  // error it gives is the operation's result, and nothing is done; it may also act at that moment (send a
  // cancel, log a line).
  std::function<base::Error(std::string_view op, const std::string& what)> before;
  // Standard output and standard error.
  StringWriter output, errorOutput;

  base::Result<struct ::stat> stat(const std::string& path) override;
  base::Result<base::os::FileDesc> open(const std::string& path) override;
  base::Result<std::int64_t> osCopyFile(int dst, int src) override;
  base::Error readFile(const std::string& path, const base::FileReader& read,
                       base::FileIdentity* identity) override;
  base::Error replaceFile(const std::string& path, const base::FileContent& content,
                          const base::FileIdentity* expected) override;
  base::Error checkWritable(const std::string& path, const base::FileIdentity* read) override;
  base::Error writeFile(const std::string& path, std::string_view data, mode_t perm) override;
  base::Error remove(const std::string& path) override;
  base::Result<std::string> readLink(const std::string& path) override;
  base::Result<base::os::FileDesc> openDir(const std::string& path) override;
  base::Result<base::NewDir> makeDirAt(int dir, const std::string& name, mode_t perm,
                                       const std::string& path) override;
  base::Result<base::os::FileDesc> createFileAt(int dir, const std::string& name, mode_t perm,
                                                const std::string& path) override;
  base::Error makeLinkAt(int dir, const std::string& name, const std::string& target,
                         const std::string& path) override;
  base::Error setMode(int fd, mode_t perm, const std::string& path) override;
  base::Error filepathWalk(const std::string& root, const base::WalkFunc& fn) override;
  base::Error mkdirAll(const std::string& path, mode_t perm) override;
  base::Result<std::string> mkdirTemp(const std::string& dir, const std::string& prefix) override;
  std::string getEnv(const std::string& key) override;
  base::Error setEnv(const std::string& key, const std::string& value) override;
  base::Error unsetEnv(const std::string& key) override;
  base::Result<std::unique_ptr<base::Process>> startProcess(const std::string& name,
                                                            const std::vector<std::string>& args,
                                                            const base::StartOptions& options) override;
  [[noreturn]] void exit(int code) override;
  base::Error watchCancelSignals() override;
  void stopWatchingCancelSignals() override;
  bool watchingCancelSignals() override { return watching_; }
  int cancelSignalFd() override { return watching_ ? cancelRead_.get() : -1; }
  int takeCancelSignal() override;
  int cancelledBy() override;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  base::Writer& standardOutput() override { return output; }
  base::Writer& standardError() override { return errorOutput; }

 private:
  // The error `before` gives for `op` on `what`, if any.
  base::Error check(std::string_view op, const std::string& what);
  // Whether `path` is a directory that exists (a link followed).
  bool isDir(const std::string& path);
  // What is at `path`, its content brought up to date; with `follow`, a link at `path` (or a chain of
  // them) followed to what it leads to.
  File* find(const std::string& path, bool follow = false);
  // The path a link at `path` leads to, links followed; `path` itself when it is no link.
  std::string resolve(const std::string& path);
  // Visits `path`, with `file` there, and below it.
  base::Error walk(const std::string& path, const File& file, const base::WalkFunc& fn);
  // The path of the entry `name` of the directory held open as `dir` (AT_FDCWD: `name` itself), or the
  // error `op` fails with when `dir` is none of this Env's.
  base::Result<std::string> entryPath(int dir, const std::string& name, std::string_view op,
                                      const std::string& path);
  // Where the entry `name` of `dir` is to be made, after `before` for `op`: fails as the system call `sysOp`
  // would when anything has the name (EEXIST) or its directory is missing (ENOENT).
  base::Result<std::string> newEntry(int dir, const std::string& name, std::string_view op,
                                     std::string_view sysOp, const std::string& path);
  // A new descriptor that stands for `path` in the operations relative to a directory.
  base::Result<base::os::FileDesc> handleFor(const std::string& path, std::string_view op);
  // Forgets what `fd` stood for, when it stood for anything (the descriptor's number is about to be reused).
  void forgetHandle(int fd) { handles_.erase(fd); }

  // What the descriptors handed out by openDir, makeDirAt and createFileAt stand for, by number.
  std::map<int, std::string> handles_;
  // The files made by createFileAt, by path: their content is what was written to the descriptor.
  std::map<std::string, std::shared_ptr<base::os::FileDesc>> written_;
  ino_t nextIno_ = 1;
  int tempDirs_ = 0;
  bool watching_ = false;
  std::set<int> pending_;
  int first_ = 0;
  base::os::FileDesc cancelRead_, cancelWrite_;
};

}  // namespace kit::testsupport
