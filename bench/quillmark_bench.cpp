// Quillmark on a big pull request against the local GitHub simulator with GitHub's secondary limits on
// (80 writes a minute, 500 an hour): 1,000 "string" findings on 200 files, 900 of them in the diff, a
// first and a second run on the same input; and a table issue run twice without a change. Prints each
// figure beside its target, for the program given and, when a second program is given (one built from
// before this work), for that one measured the same way, each on a simulator of its own.
// Usage: quillmark_bench PATH_TO_QUILLMARK [PATH_TO_QUILLMARK_BEFORE]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testsupport/process.h"
#include "tools/github-sim/sim.h"

namespace {

using nlohmann::json;

constexpr int kFiles = 200;
constexpr int kPerFile = 5;
constexpr const char* kOwner = "octo";
constexpr const char* kRepo = "app";
constexpr const char* kSha = "2222222222222222222222222222222222222222";

// What one run of the program did, as the simulator saw it.
struct RunStats {
  int exitCode = -1;
  double seconds = 0;
  std::size_t requests = 0;
  std::size_t writes = 0;
  std::size_t refusedByLimit = 0;   // writes refused with 403: the secondary limits (the token may write)
  std::size_t carryingOutside = 0;  // requests whose body names a finding outside the diff
  std::int64_t connections = 0;
  std::size_t threads = 0;  // review threads on the pull request after the run
};

bool isWrite(const github_sim::LoggedRequest& r) {
  if (r.method == "GET") return false;
  if (r.path.find("graphql") == std::string::npos) return true;
  return r.body.find("mutation") != std::string::npos;
}

class Bench {
 public:
  explicit Bench(std::string dir) : path_(std::move(dir) + "/state.json") {
    sim_.SetToken("bench-token");
    if (auto err = sim_.Start(); !err.empty()) std::fprintf(stderr, "simulator: %s\n", err.c_str());
  }

  // A fresh pull request on `diff`, GitHub's limits on, nothing posted yet.
  void reset(const github_sim::Diff& diff) {
    sim_.Reset();
    sim_.SetToken("bench-token");
    github_sim::NewPull pull;
    pull.owner = kOwner;
    pull.repo = kRepo;
    pull.number = 1;
    pull.sha = kSha;
    pull.diff = diff;
    sim_.AddPull(pull);
    sim_.SetLimits({80, 500});
  }

  RunStats run(const std::string& program, const json& issues, const std::set<std::string>& outside) {
    json state = {{"github",
                   {{"repository",
                     {{"name", kRepo},
                      {"pull", {{"number", 1}}},
                      {"owner", {{"name", kOwner}}},
                      {"branch", {{"name", "b"}}}}},
                    {"user", {{"token", "bench-token"}}},
                    {"api", {{"url", sim_.BaseUrl()}}}}},
                  {"environment", {{"scan", {{"pull", true}}}}},
                  {"commenter", {{"issues", issues}}}};
    std::ofstream(path_) << state.dump();
    sim_.ClearRequests();
    RunStats s;
    auto start = std::chrono::steady_clock::now();
    s.exitCode = kit::testsupport::runProgram({program, path_}).exitCode;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& r : sim_.Requests()) {
      ++s.requests;
      if (isWrite(r)) ++s.writes;
      if (isWrite(r) && r.status == 403) ++s.refusedByLimit;
      // Request bodies write < and > as \u003c and \u003e.
      for (const auto& uid : outside) {
        if (r.body.find("\\u003c!-- " + uid + " --\\u003e") != std::string::npos) {
          ++s.carryingOutside;
          break;
        }
      }
    }
    s.connections = sim_.Connections();
    s.threads = sim_.Threads(kOwner, kRepo, 1).size();
    return s;
  }

  ~Bench() { std::remove(path_.c_str()); }

 private:
  github_sim::Simulator sim_;
  std::string path_;
};

// The big pull request: 200 files whose diffs show lines 1 to 100; five findings on each, all in the diff
// but the fifth of every other file (line 500): 900 in the diff, 100 outside.
github_sim::Diff bigDiff() {
  github_sim::Diff diff;
  for (int f = 0; f < kFiles; ++f) {
    auto& lines = diff[fmt::format("src/f{:03d}.c", f)];
    for (int l = 1; l <= 100; ++l) lines.insert(l);
  }
  return diff;
}

json findings(std::set<std::string>& outside) {
  json issues = json::array();
  for (int f = 0; f < kFiles; ++f) {
    for (int j = 0; j < kPerFile; ++j) {
      const bool out = j == kPerFile - 1 && f % 2 == 1;
      const std::string uid = fmt::format("s{:03d}-{}", f, j);
      if (out) outside.insert(uid);
      issues.push_back({{"uid", uid},
                        {"file", fmt::format("src/f{:03d}.c", f)},
                        {"lineNumber", out ? 500 : 10 * j + 5},
                        {"from", "sast"},
                        {"commentType", "string"},
                        {"comment", fmt::format("Possible buffer overflow in call {}-{}", f, j)}});
    }
  }
  return issues;
}

json tableIssue() {
  json records = json::array();
  for (int i = 0; i < 200; ++i)
    records.push_back({{"columns", {fmt::format("pkg{}", i), fmt::format("1.0.{}", i)}}});
  return json::array({{{"uid", "deps"},
                       {"from", "deps"},
                       {"commentType", "table"},
                       {"commentTable",
                        {{"description", "Vulnerable dependencies"},
                         {"heads", {"Package", "Version"}},
                         {"records", records}}}}});
}

// The figures of one program.
struct Figures {
  RunStats first, second, table;
};

Figures measure(Bench& bench, const std::string& program) {
  std::set<std::string> outside;
  json issues = findings(outside);
  Figures f;
  bench.reset(bigDiff());
  f.first = bench.run(program, issues, outside);
  f.second = bench.run(program, issues, outside);
  bench.reset(bigDiff());
  json table = tableIssue();
  bench.run(program, table, {});
  f.table = bench.run(program, table, {});
  return f;
}

std::string firstRun(const RunStats& s) {
  return fmt::format(
      "{} posted, {}, {} writes, {:.2f} s, exit {}", s.threads,
      s.refusedByLimit ? fmt::format("limit hit ({} refused)", s.refusedByLimit) : "no limit hit", s.writes,
      s.seconds, s.exitCode);
}

std::string writesOf(const RunStats& s) {
  return fmt::format("{} writes{}, exit {}", s.writes,
                     s.refusedByLimit ? fmt::format(" ({} refused by the limit)", s.refusedByLimit) : "",
                     s.exitCode);
}

std::string outsideOf(const Figures& f) {
  return fmt::format("{} requests for them (first run), {} (second run)", f.first.carryingOutside,
                     f.second.carryingOutside);
}

std::string requestsOf(const Figures& f) {
  return fmt::format("{} / {} requests on {} / {} connections", f.first.requests, f.second.requests,
                     f.first.connections, f.second.connections);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quillmark_bench PATH_TO_QUILLMARK [PATH_TO_QUILLMARK_BEFORE]\n");
    return 2;
  }
  char dir[] = "/tmp/quillmark-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  Figures now, before;
  {
    Bench bench(dir);
    now = measure(bench, argv[1]);
    if (argc == 3) before = measure(bench, argv[2]);
  }
  rmdir(dir);

  struct Row {
    const char* figure;
    const char* target;
    std::string now, before;
  } rows[] = {
      {"1,000 findings on 200 files, 900 in the diff, first run",
       "all 900 posted in one run, no limit hit, <= 25 writes, < 60 s", firstRun(now.first),
       firstRun(before.first)},
      {"the same, second run with unchanged input", "0 writes", writesOf(now.second),
       writesOf(before.second)},
      {"100 findings outside the diff", "0 requests for them", outsideOf(now), outsideOf(before)},
      {"a table issue with no changed row", "0 writes", writesOf(now.table), writesOf(before.table)},
      {"requests and connections, first / second run", "-", requestsOf(now), requestsOf(before)},
  };
  for (const auto& r : rows) {
    std::printf("%s\n  target: %s\n  now:    %s\n", r.figure, r.target, r.now.c_str());
    if (argc == 3) std::printf("  before: %s\n", r.before.c_str());
  }
  if (argc == 2)
    std::printf("(QUILLMARK_BEFORE names a program built from before this work to measure it too)\n");
  return 0;
}
