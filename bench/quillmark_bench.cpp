// Quillmark against the local GitHub simulator with 1,000 issues (600 review comments, 400 table
// comments), first and second run: requests made against the minimum, connections used, and the
// program's own CPU time per request. Usage: quillmark_bench PATH_TO_QUILLMARK
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/github-sim/sim.h"

extern char** environ;

namespace {

using nlohmann::json;

struct RunStats {
  int exitCode = -1;
  double cpuSeconds = 0;
};

RunStats runQuiet(const std::string& program, const std::string& state) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(state.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  RunStats s;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return s;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmark_bench PATH_TO_QUILLMARK\n");
    return 2;
  }
  github_sim::Simulator sim;
  sim.SetToken("bench-token");
  if (auto err = sim.Start(); !err.empty()) {
    std::fprintf(stderr, "simulator: %s\n", err.c_str());
    return 1;
  }
  github_sim::NewPull pull;
  pull.owner = "octo";
  pull.repo = "app";
  pull.number = 1;
  pull.sha = "2222222222222222222222222222222222222222";
  sim.AddPull(pull);

  json issues = json::array();
  for (int i = 0; i < 600; ++i) {
    issues.push_back({{"uid", fmt::format("s{}", i)},
                      {"file", fmt::format("src/f{}.c", i % 20)},
                      {"lineNumber", 1 + i},
                      {"from", "sast"},
                      {"commentType", "string"},
                      {"comment", fmt::format("Possible buffer overflow in call {}", i)}});
  }
  for (int i = 0; i < 400; ++i) {
    issues.push_back({{"uid", fmt::format("t{}", i)},
                      {"from", "deps"},
                      {"commentType", "table"},
                      {"commentTable",
                       {{"description", "Vulnerable dependencies"},
                        {"heads", {"Package", "Version"}},
                        {"records", {{{"columns", {fmt::format("pkg{}", i), fmt::format("1.0.{}", i)}}}}}}}});
  }
  json state = {{"github",
                 {{"repository",
                   {{"name", "app"},
                    {"pull", {{"number", 1}}},
                    {"owner", {{"name", "octo"}}},
                    {"branch", {{"name", "b"}}}}},
                  {"user", {{"token", "bench-token"}}},
                  {"api", {{"url", sim.BaseUrl()}}}}},
                {"environment", {{"scan", {{"pull", true}}}}},
                {"commenter", {{"issues", issues}}}};
  char dir[] = "/tmp/quillmark-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string path = std::string(dir) + "/state.json";

  // First run: lookup, one thread page, one comment page, 1,000 creates.
  // Second run: lookup, six thread pages, four comment pages, 400 updates.
  const int minimum[2] = {1 + 1 + 1 + 1000, 1 + 6 + 4 + 400};
  for (int run = 0; run < 2; ++run) {
    std::ofstream(path) << state.dump();
    sim.ClearRequests();
    RunStats s = runQuiet(argv[1], path);
    auto requests = sim.Requests().size();
    std::printf(
        "run %d: exit %d, %zu requests (target: the minimum, %d), %lld connection(s) (target 1), %.1f us CPU "
        "per request\n",
        run + 1, s.exitCode, requests, minimum[run], static_cast<long long>(sim.Connections()),
        requests ? s.cpuSeconds * 1e6 / static_cast<double>(requests) : 0.0);
  }
  std::remove(path.c_str());
  rmdir(dir);
  return 0;
}
