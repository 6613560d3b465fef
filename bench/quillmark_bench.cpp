// Quillmark on big and busy pull requests against the local GitHub simulator with GitHub's secondary
// limits on (80 writes a minute, 500 an hour): 1,000 "string" findings on 200 files, 900 of them in the
// diff, a first and a second run on the same input; a table issue run twice without a change; 1,000
// findings with the head force-pushed after the lookup; 5,000 stale threads and 50 new findings; 100
// findings of which 2 are on a file listed without a patch that GitHub refuses; two runs at once, then one
// more; and 10,000 findings. Prints each figure beside its target, for the program given and, when a second
// program is given (one built from before this work), for that one measured the same way.
// Usage: quillmark_bench PATH_TO_QUILLMARK [PATH_TO_QUILLMARK_BEFORE]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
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
  std::size_t threads = 0;      // review threads on the pull request after the run
  std::size_t openThreads = 0;  // of which open
  std::size_t comments = 0;     // conversation comments after the run
  std::size_t refused = 0;      // writes answered with an error
  std::string out;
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

  // A fresh pull request on `diff` (its files in `noPatch` listed without a patch), GitHub's limits on,
  // nothing posted yet.
  void reset(const github_sim::Diff& diff, const std::set<std::string>& noPatch = {}) {
    sim_.Reset();
    sim_.SetToken("bench-token");
    github_sim::NewPull pull;
    pull.owner = kOwner;
    pull.repo = kRepo;
    pull.number = 1;
    pull.sha = kSha;
    pull.diff = diff;
    pull.noPatch = noPatch;
    sim_.AddPull(pull);
    sim_.SetLimits({80, 500});
  }

  github_sim::Simulator& sim() { return sim_; }

  RunStats run(const std::string& program, const json& issues, const std::set<std::string>& outside = {}) {
    write(path_, issues);
    sim_.ClearRequests();
    RunStats s;
    auto start = std::chrono::steady_clock::now();
    auto result = kit::testsupport::runProgram({program, path_});
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.exitCode = result.exitCode;
    s.out = result.out;
    count(s, outside);
    return s;
  }

  // Two runs at once on the same issues (their first listings answered together), counted as one.
  RunStats runTogether(const std::string& program, const json& issues) {
    write(path_, issues);
    write(path_ + ".2", issues);
    sim_.ClearRequests();
    for (const char* path : {"graphql$", "/issues/1/comments$"}) {
      github_sim::FailureRule rule;
      rule.path = path;
      rule.kind = "together";
      rule.count = 2;
      sim_.AddFailure(rule);
    }
    RunStats s;
    auto start = std::chrono::steady_clock::now();
    kit::testsupport::ProcessResult other;
    std::thread second([&] { other = kit::testsupport::runProgram({program, path_ + ".2"}); });
    auto result = kit::testsupport::runProgram({program, path_});
    second.join();
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.exitCode = std::max(result.exitCode, other.exitCode);
    s.out = result.out + other.out;
    sim_.ClearFailures();
    count(s, {});
    return s;
  }

 private:
  void write(const std::string& path, const json& issues) {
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
    std::ofstream(path) << state.dump();
  }

  void count(RunStats& s, const std::set<std::string>& outside) {
    for (const auto& r : sim_.Requests()) {
      ++s.requests;
      if (isWrite(r)) ++s.writes;
      if (isWrite(r) && r.status >= 400) ++s.refused;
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
    for (const auto& t : sim_.Threads(kOwner, kRepo, 1)) {
      ++s.threads;
      s.openThreads += t.resolved ? 0 : 1;
    }
    s.comments = sim_.IssueComments(kOwner, kRepo, 1).size();
  }

 public:
  ~Bench() {
    std::remove(path_.c_str());
    std::remove((path_ + ".2").c_str());
  }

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

// `count` findings on `files` files of src/ (lines 1 to 100 in the diff), each at a line of the diff.
json manyFindings(int count, int files, const char* prefix = "f") {
  json issues = json::array();
  for (int i = 0; i < count; ++i) {
    issues.push_back({{"uid", fmt::format("{}{:05d}", prefix, i)},
                      {"file", fmt::format("src/g{:03d}.c", i % files)},
                      {"lineNumber", 1 + (i / files) % 100},
                      {"from", "sast"},
                      {"commentType", "string"},
                      {"comment", fmt::format("Possible buffer overflow in call {}", i)}});
  }
  return issues;
}

github_sim::Diff filesDiff(int files) {
  github_sim::Diff diff;
  for (int f = 0; f < files; ++f) {
    auto& lines = diff[fmt::format("src/g{:03d}.c", f)];
    for (int l = 1; l <= 100; ++l) lines.insert(l);
  }
  return diff;
}

std::string header(const std::string& uid) {
  return "#### Automated PR Comment From sast\n<!-- " + uid +
         " -->\n<!-- Comment managed by Quillmark, do not modify! -->\n";
}

// The figures of one program.
struct Figures {
  RunStats first, second, table, forcePushed, stale, noPatch, together, third, tenThousand;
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

  // The head force-pushed between the lookup and the first review.
  bench.reset(bigDiff());
  github_sim::FailureRule pushed;
  pushed.method = "POST";
  pushed.path = "/pulls/1/reviews$";
  pushed.kind = "pushed_meanwhile";
  bench.sim().AddFailure(pushed);
  f.forcePushed = bench.run(program, issues, outside);

  // 5,000 threads of Quillmark's whose findings are gone (a scanner changed its uids), 50 new findings.
  bench.reset(filesDiff(10));
  for (int i = 0; i < 5000; ++i) {
    github_sim::NewThread t;
    t.owner = kOwner;
    t.repo = kRepo;
    t.pull = 1;
    t.path = "src/g000.c";
    t.line = 1 + i % 100;
    t.bodies = {header(fmt::format("stale-{:04d}", i)) + "an old finding"};
    t.user = "quillmark-bot";
    bench.sim().AddThread(t);
  }
  f.stale = bench.run(program, manyFindings(50, 10));

  // 100 findings, 2 of them on a file GitHub lists without a patch and refuses.
  github_sim::Diff withBig = filesDiff(10);
  withBig["big.c"] = {};
  bench.reset(withBig, {"big.c"});
  json hundred = manyFindings(98, 10);
  for (int i = 0; i < 2; ++i) {
    hundred.push_back({{"uid", fmt::format("big{}", i)},
                       {"file", "big.c"},
                       {"lineNumber", 10 + i},
                       {"from", "sast"},
                       {"commentType", "string"},
                       {"comment", "On a file too large for a diff"}});
  }
  f.noPatch = bench.run(program, hundred);

  // Two runs at once with 50 findings and a table, then one more run.
  bench.reset(filesDiff(10));
  json fifty = manyFindings(50, 10);
  fifty.push_back(tableIssue()[0]);
  f.together = bench.runTogether(program, fifty);
  f.third = bench.run(program, fifty);

  // 10,000 findings on 500 files.
  bench.reset(filesDiff(500));
  f.tenThousand = bench.run(program, manyFindings(10000, 500));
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

std::string refusedOf(const RunStats& s) {
  return fmt::format(
      "{} refused writes of {}, {}, {} threads made, {:.2f} s, exit {}", s.refused, s.writes,
      s.refusedByLimit ? fmt::format("limit hit ({} refused)", s.refusedByLimit) : "no limit hit", s.threads,
      s.seconds, s.exitCode);
}

std::string staleOf(const RunStats& s) {
  return fmt::format(
      "{} of 50 posted, {} stale threads left open, {}, {} writes, {:.1f} s, exit {}", s.threads - 5000,
      s.openThreads - (s.threads - 5000),
      s.refusedByLimit ? fmt::format("limit hit ({} refused)", s.refusedByLimit) : "no limit hit", s.writes,
      s.seconds, s.exitCode);
}

std::string noPatchOf(const RunStats& s) {
  return fmt::format("{} writes ({} refused), {} threads, {} comments, exit {}", s.writes, s.refused,
                     s.threads, s.comments, s.exitCode);
}

// No thread of these runs is stale: a "resolved" line can only be for a duplicate.
std::string settledOf(const Figures& f) {
  const bool resolved = (f.together.out + f.third.out).find("resolved review comment") != std::string::npos;
  return fmt::format(
      "{} threads ({} open) and {} table comments; {}; exits {} and {}", f.third.threads, f.third.openThreads,
      f.third.comments,
      resolved ? "a \"resolved\" line for a duplicate" : "no \"resolved\" line for a duplicate",
      f.together.exitCode, f.third.exitCode);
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
      {"1,000 findings, the head force-pushed after the lookup",
       "at most 2 refused writes, no limit hit, exit 0", refusedOf(now.forcePushed),
       refusedOf(before.forcePushed)},
      {"5,000 stale threads of Quillmark's and 50 new findings",
       "all 50 posted in the first run, no limit hit", staleOf(now.stale), staleOf(before.stale)},
      {"100 findings, 2 of them on a file listed without a patch that GitHub refuses", "at most 6 writes",
       noPatchOf(now.noPatch), noPatchOf(before.noPatch)},
      {"two runs at once with 50 findings and a table, then one more run",
       "after the third run: 50 threads and 1 table comment, no \"resolved\" line for a duplicate",
       settledOf(now), settledOf(before)},
      {"10,000 findings", "one run, no limit hit", firstRun(now.tenThousand), firstRun(before.tenThousand)},
  };
  for (const auto& r : rows) {
    std::printf("%s\n  target: %s\n  now:    %s\n", r.figure, r.target, r.now.c_str());
    if (argc == 3) std::printf("  before: %s\n", r.before.c_str());
  }
  if (argc == 2)
    std::printf("(QUILLMARK_BEFORE names a program built from before this work to measure it too)\n");
  return 0;
}
