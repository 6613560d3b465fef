// Test support: running a built program as a child process with its output captured (also as a slow or
// stalled log collector reads it), as a second user where a test needs one, and the small file helpers
// that black-box tests of the programs need.
// Linked into every test program; never into the kit. Results are values the caller owns; a TempDir owns
// its directory and removes it when it goes. Faults of the test machine itself (no pipe, no temporary
// directory) throw std::runtime_error, failing the test.
// Safe from any thread, as long as no thread changes the environment meanwhile (runProgram copies it):
// runProgram spawns, reads both pipes and waits on the calling thread, and its pipes close on exec, so
// children spawned at the same time by other threads do not hold them open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kit::testsupport {

struct ProcessResult {
  int exitCode = -1;  // -1 when a signal ended the program
  int signal = 0;
  std::string out;
  std::string err;
  std::string
      terminal;  // what reached the program's terminal (RunOptions::terminal), as the terminal gave it
};

// Whether the program has a terminal (a new pseudo-terminal, read by runProgram).
enum class Terminal {
  kNone,         // none: standard input from /dev/null
  kControlling,  // a session of its own with the terminal as its controlling terminal and standard input
  kOutput,       // the same, and standard output is the terminal too (out stays empty)
};

// How runProgram starts a program and reads its standard output (standard error is read as it comes).
struct RunOptions {
  std::size_t chunk = 64 * 1024;       // bytes taken from standard output at a time...
  std::chrono::milliseconds pause{0};  // ...with this pause after each read (a collector's back-pressure)
  bool ownGroup = false;      // the program in a process group of its own, which may be signalled whole
  bool closedOutput = false;  // standard output is a pipe that nobody reads: closed before the start
  bool nonBlocking = false;   // standard output is a pipe left non-blocking
  // Called once the program runs, before its output is read: its pid and the read end of its standard
  // output.
  std::function<void(pid_t, int)> whileRunning = nullptr;
  bool readAfterExit = false;  // nothing is read until the program has exited (a collector that stalled)
  Terminal terminal = Terminal::kNone;
  // When not zero, a program (with its process group) still running this long after its start is killed
  // with SIGKILL: a bound for a test whose program would otherwise hang for ever.
  std::chrono::milliseconds killAfter{0};
};

// Runs argv[0] (a path) with the arguments, the test's environment plus `extraEnv` ("NAME=value"; a
// "NAME" alone removes the variable), standard input from /dev/null (or a terminal), reads its output as
// `options` say and waits for it. When the program cannot be started: exitCode -1, signal 0, and err "spawn
// <path>: <reason>".
ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const RunOptions& options = {});

// A new empty directory under the system's temporary directory, removed with its contents by the
// TempDir's destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A second user for a test on a shared machine (the user nobody, acted as through setpriv), and why there
// is none: "not root: ...", "no user nobody", "no setpriv"; "" when there is one. A test that needs it
// skips with that text.
std::string secondUserMissing();
// The second user's ids.
uid_t secondUserId();
gid_t secondUserGroup();
// `argv` run as the user `uid` in the group `gid`, no supplementary groups (through setpriv), for
// runProgram.
std::vector<std::string> asUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv);
// `argv` run as the second user, for runProgram.
std::vector<std::string> asSecondUser(const std::vector<std::string>& argv);
// The same as one shell command line: `command` is a command line itself, passed on unquoted.
std::string asSecondUserCommand(const std::string& command);

// The whole file; "" when it cannot be read.
std::string readFile(const std::string& path);
// Everything in the file open as `fd`, from its start, read without moving its offset (which others may
// share); what was read before a failure.
std::string readWhole(int fd);
// Replaces the file's content; a failure is silent (the test's later checks show it).
void writeFile(const std::string& path, const std::string& content);
// The names in a directory, "." and ".." aside, in ascending byte order; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& dir);

}  // namespace kit::testsupport
