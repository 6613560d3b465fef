// Test fixture for black-box tests of the built vextrel-capture program: a temporary directory (also the
// program's TMPDIR, so what a run creates goes with it), state files for both workflows, fake tools
// written as shell scripts, and runs of the program with its output captured. Used by the program and
// fault tests; each test owns its fixture and uses it from the test's thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process.h"

extern char** environ;

namespace vextrel::testing {

inline const std::string kProgram = BUILD_DIR "/adapters/vextrel-capture/vextrel-capture";
inline const std::string kSampleTool = BUILD_DIR "/examples/vextrel-tool";

class Program : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir(path("tmp").c_str(), 0700); }

  std::string path(const std::string& rel) const { return tmp.file(rel); }

  // A shell script in the test's directory.
  std::string script(const std::string& name, const std::string& body) const {
    std::string p = path(name);
    kit::testsupport::writeFile(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  std::string home() const { return path("home"); }

  // A state for the Vextrel workflow, or for the Kestrum workflow, with the tool at `tool`.
  nlohmann::json vextrelState(const std::string& tool) const {
    return {{"adapter", {{"home", home()}}},
            {"vextrel",
             {{"execution", {{"path", tool}}},
              {"connect",
               {{"url", "https://connect.example"},
                {"user", {{"name", "alice"}, {"password", "pw-SECRET-1a2b3c"}}},
                {"stream", {{"name", "main"}}}}}}}};
  }
  nlohmann::json kestrumState(const std::string& tool, const std::string& token = "tok-SECRET-9f8e7d") const {
    return {{"adapter", {{"home", home()}}},
            {"vextrel", {{"execution", {{"path", tool}}}}},
            {"kestrum",
             {{"serverUrl", "https://kestrum.example"},
              {"accessToken", token},
              {"test", {{"sast", {{"streamId", "sid-1"}, {"id", "tid-1"}}}}}}}};
  }

  std::string statePath() const { return path("state.json"); }
  void writeState(const nlohmann::json& state) const {
    kit::testsupport::writeFile(statePath(), state.dump(2));
  }
  nlohmann::json readState() const { return nlohmann::json::parse(read(statePath())); }

  static std::string read(const std::string& p) { return kit::testsupport::readFile(p); }
  static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

  // Runs the program with `options` and the state file, in this process's environment plus `env`.
  kit::testsupport::ProcessResult run(const std::vector<std::string>& options,
                                      const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(statePath());
    std::vector<std::string> vars{"TMPDIR=" + path("tmp")};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    return kit::testsupport::runProgram(argv, vars);
  }

  // How runPaced reads the program's standard output and where the program runs.
  struct Pacing {
    std::size_t chunk = 64 * 1024;       // bytes taken from standard output at a time...
    std::chrono::milliseconds pause{0};  // ...with this pause after each read (a collector's back-pressure)
    bool ownGroup = false;      // the program in a process group of its own, which may be signalled whole
    bool closedOutput = false;  // standard output is a pipe that nobody reads: closed before the start
    bool nonBlocking = false;   // standard output is a pipe left non-blocking
    // Called once the program runs, before its output is read: its pid and the read end of its standard
    // output.
    std::function<void(pid_t, int)> whileRunning = nullptr;
    bool readAfterExit = false;  // nothing is read until the program has exited (a collector that stalled)
  };

  // Like run(), with standard output read as `p` says; standard error is read as it comes.
  kit::testsupport::ProcessResult runPaced(const std::vector<std::string>& options, const Pacing& p,
                                           const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> argv{kProgram}, vars;
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(statePath());
    std::map<std::string, std::string> all = env;
    all.emplace("TMPDIR", path("tmp"));
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!all.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : all) vars.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& v : vars) cenv.push_back(v.data());
    cenv.push_back(nullptr);

    int out[2], err[2];
    kit::testsupport::ProcessResult r;
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    if (p.nonBlocking) ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    if (p.closedOutput) {
      ::close(out[0]);
      out[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (p.ownGroup) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0 && p.whileRunning) p.whileRunning(pid, out[0]);
    int status = 0;
    bool reaped = false;
    if (rc == 0 && p.readAfterExit) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    std::vector<char> buf(std::max<std::size_t>(p.chunk, 65536));
    for (int open = rc == 0 ? (out[0] < 0 ? 1 : 2) : 0; open > 0;) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf.data(), i == 0 ? p.chunk : buf.size());
        if (n > 0) {
          sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
          if (i == 0 && p.pause.count() > 0) ::usleep(static_cast<useconds_t>(p.pause.count() * 1000));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (const pollfd& f : fds) {
      if (f.fd >= 0) ::close(f.fd);
    }
    while (rc == 0 && !reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (rc == 0 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (rc == 0 && WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
  }

  // The pid written into the file `file` of the test's directory; 0 when there is none.
  pid_t pidIn(const std::string& file) const {
    pid_t pid = 0;
    std::ifstream(path(file)) >> pid;
    return pid;
  }

  // Whether `pid` ends within `bound` (a zombie that no one reaps counts as ended); polled.
  static bool endsWithin(pid_t pid, std::chrono::seconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound;;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string skip, state;
      if (!(stat >> skip >> skip >> state) || state == "Z") return true;
      if (std::chrono::steady_clock::now() > until) return false;
    }
  }

  // The JSON log lines of `out` (lines that are not JSON are skipped).
  static std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::stringstream s(out);
    for (std::string l; std::getline(s, l);) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
  }

  // The text after "<name>=" on the first line of `text` that holds it, up to the line end.
  static std::string valueAfter(const std::string& text, const std::string& name) {
    auto at = text.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
  }

  kit::testsupport::TempDir tmp;
};

}  // namespace vextrel::testing
