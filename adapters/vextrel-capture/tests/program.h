// Test fixture for black-box tests of the built vextrel-capture program: a temporary directory (also the
// program's TMPDIR), state files, fake tools written as shell scripts, and a runner that captures the
// program's output streams and exit code. Used by the program tests and the secrets tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vextrel::testing {

inline const std::string kProgram = BUILD_DIR "/adapters/vextrel-capture/vextrel-capture";
inline const std::string kSampleTool = BUILD_DIR "/examples/vextrel-tool";

struct runResult {
  int exitCode = -1;
  std::string out, err;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vextrel_capture_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::mkdir((dir + "/tmp").c_str(), 0700);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& rel) const { return dir + "/" + rel; }

  // A shell script in the test's directory.
  std::string script(const std::string& name, const std::string& body) const {
    std::string p = path(name);
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

  void writeState(const nlohmann::json& state) const { std::ofstream(statePath()) << state.dump(2); }
  nlohmann::json readState() const { return nlohmann::json::parse(read(statePath())); }
  std::string statePath() const { return path("state.json"); }

  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
  static unsigned modeOf(const std::string& p) {
    struct ::stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Runs the program with `options` and the state file, the environment of this process plus `env`
  // (TMPDIR points into the test's directory). `onOutput` sees standard output as it grows and may act
  // on the program's pid.
  runResult run(const std::vector<std::string>& options, std::map<std::string, std::string> env = {},
                const std::function<void(const std::string& outSoFar, pid_t pid)>& onOutput = nullptr) const {
    env.emplace("TMPDIR", path("tmp"));
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> args{kProgram};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(statePath());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, kProgram.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    runResult r;
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    if (rc != 0) return r;

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    char buf[1 << 16];
    for (int open = 2; open > 0;) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        if (i == 0 && onOutput) onOutput(r.out, pid);
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return r;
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

  std::string dir;
};

}  // namespace vextrel::testing
