// Test fixture for black-box tests of the built quillmark program: a GitHub simulator with pull request
// octo/app#7 (lines 1 to 10 of src/a.c in its diff), state files that point at it, issue builders, failure
// rules, and runs of the program with its output captured, each checked for the pace of its writes (at
// least as far apart as the run was told, by the simulator's arrival times). Runs go to the tests' build
// of the program at a short pace unless a test asks for the program itself, at GitHub's. Used by every
// black-box test of the program that talks to GitHub.
// Each test owns its fixture: the simulator (serving on its own threads until the fixture goes) and a
// temporary directory that is removed afterwards. The fixture's methods run on the test's thread, one
// thread at a time; the program runs as a child process, waited for before run() returns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/quillmark/state.h"
#include "apiclient/retry.h"
#include "base/json.h"
#include "testsupport/process.h"
#include "tools/github-sim/sim.h"

namespace quillmark::testing {

using kit::testsupport::ProcessResult;
using nlohmann::json;

inline constexpr const char* kToken = "ghp_TopSecretToken1234567890";
inline constexpr const char* kSha = "1111111111111111111111111111111111111111";
inline const std::string kProgram = std::string(BUILD_DIR) + "/adapters/quillmark/quillmark";
// The tests' build of the program, whose first argument is its pace and the longest answer a request takes.
inline const std::string kTestProgram = std::string(BUILD_DIR) + "/adapters/quillmark/quillmark-for-tests";

// How a run waits: the least time between two writes, and the waits before a read is tried the second
// and the third time.
struct Pace {
  std::chrono::milliseconds spacing, firstRetry, secondRetry;
};
// GitHub's pace, which the program itself keeps.
inline constexpr Pace kGitHubsPace{std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(3)};
// The pace the tests' build is run at: runs of many writes take a fraction of a second.
inline constexpr Pace kShortPace{std::chrono::milliseconds(50), std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(30)};

// What a run's last info line counts.
struct Counts {
  int posted = 0, resolved = 0, tables = 0, duplicates = 0, outside = 0, skipped = 0, failed = 0;
  std::string left = "";  // what is left for the next run when writing stopped
};

// The summary line a run ends with.
inline std::string summary(Counts c = {}) {
  auto n = [](int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  return "summary: " + std::to_string(c.posted) + " posted, " + std::to_string(c.resolved) + " resolved, " +
         n(c.tables, "table updated", "tables updated") + ", " +
         n(c.duplicates, "duplicate removed", "duplicates removed") + ", " + std::to_string(c.outside) +
         " outside the diff, " + std::to_string(c.skipped) + " skipped, " + std::to_string(c.failed) +
         " failed" + (c.left.empty() ? "" : "; left for the next run: " + c.left) + "\n";
}

// The info lines of a finding posted, and of one listed in the table of findings outside the diff.
inline std::string created(const std::string& uid, const std::string& file, int line) {
  return "Created review comment for Issue Id " + uid + " on " + file + ":L" + std::to_string(line) + "\n";
}
inline std::string listed(const std::string& uid, const std::string& file, int line) {
  return "Listed Issue Id " + uid + " on " + file + ":L" + std::to_string(line) +
         " in the comment of findings outside the diff\n";
}

// The state file as the program saves the record it loaded from `st` (a run changes no key): its own keys
// alone, in its order and layout.
inline std::string savedUnchanged(const json& st) {
  quillmark::State s;
  EXPECT_TRUE(kit::base::decodeJSON(st.dump(), kit::base::typeOf<quillmark::State>(), &s).ok());
  auto saved = kit::base::encodeJSON(kit::base::typeOf<quillmark::State>(), &s, true);
  EXPECT_TRUE(saved.ok());
  return saved.ok() ? *saved + "\n" : "";
}

inline json withFrom(json issue, const std::string& from) {
  issue["from"] = from;
  return issue;
}

inline json stringIssue(const std::string& uid, const std::string& file, int line,
                        const std::string& comment) {
  return {{"uid", uid},
          {"file", file},
          {"lineNumber", line},
          {"from", "scanner"},
          {"commentType", "string"},
          {"comment", comment}};
}

inline json tableIssue(const std::string& uid, std::vector<std::string> heads,
                       std::vector<std::vector<std::string>> rows,
                       const std::string& description = "Vulnerable dependencies") {
  json records = json::array();
  for (auto& r : rows) records.push_back({{"columns", r}});
  return {{"uid", uid},
          {"from", "deps"},
          {"commentType", "table"},
          {"commentTable", {{"description", description}, {"heads", heads}, {"records", records}}}};
}

class QuillmarkTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // A new simulator with pull request octo/app#7 on `diff`, whose files in `noPatch` GitHub lists without
  // a patch.
  void start(github_sim::Options opts,
             github_sim::Diff diff = github_sim::Diff{{"src/a.c", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
             std::set<std::string> noPatch = {}) {
    sim = std::make_unique<github_sim::Simulator>(opts);
    sim->SetToken(kToken);
    ASSERT_EQ(sim->Start(), "");
    github_sim::NewPull pull;
    pull.owner = "octo";
    pull.repo = "app";
    pull.number = 7;
    pull.sha = kSha;
    pull.diff = std::move(diff);
    pull.noPatch = std::move(noPatch);
    ASSERT_TRUE(sim->AddPull(pull).ok());
  }

  json state(json issues) const {
    json s = {{"github",
               {{"repository",
                 {{"name", "app"},
                  {"pull", {{"number", 7}}},
                  {"owner", {{"name", "octo"}}},
                  {"branch", {{"name", "feature"}}}}},
                {"user", {{"token", kToken}}},
                {"api", {{"url", sim->BaseUrl()}}}}},
              {"environment", {{"scan", {{"pull", true}}}}}};
    if (!issues.is_null()) s["commenter"]["issues"] = issues;
    return s;
  }

  ProcessResult run(const json& st, std::vector<std::string> options = {},
                    const std::vector<std::string>& env = {}) {
    return runText(st.dump(), options, env);
  }

  // Runs the program on a state file holding `text`, with `env` added to its environment.
  ProcessResult runText(const std::string& text, std::vector<std::string> options = {},
                        const std::vector<std::string>& env = {}) {
    kit::testsupport::writeFile(dir.file("state.json"), text);
    std::vector<std::string> argv = program();
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir.file("state.json"));
    const std::size_t before = sim->Requests().size();
    auto result = kit::testsupport::runProgram(argv, env);
    expectPaced(before);
    return result;
  }

  // From now on runs start the program itself, which keeps GitHub's pace, in place of the tests' build.
  void atGitHubsPace() {
    itself_ = true;
    pace_ = kGitHubsPace;
  }

  // What a run starts before its options: the program itself, or the tests' build at its pace, taking
  // answers of at most `answerLimit` bytes when that is set.
  std::vector<std::string> program() const {
    if (itself_) return {kProgram};
    std::string setting = std::to_string(pace_.spacing.count()) + "," +
                          std::to_string(pace_.firstRetry.count()) + "," +
                          std::to_string(pace_.secondRetry.count());
    if (answerLimit > 0) setting += "," + std::to_string(answerLimit);
    return {kTestProgram, setting};
  }

  // The pace runs keep.
  const Pace& pace() const { return pace_; }

  // The waits of the first `tries` retries of a read as the retry lines name them ("1s", "10ms").
  std::vector<std::string> retryWaits(std::size_t tries) const {
    std::vector<std::string> out;
    for (auto wait : {pace_.firstRetry, pace_.secondRetry}) {
      if (out.size() < tries) out.push_back(kit::apiclient::FormatDuration(wait));
    }
    return out;
  }

  // Whether a logged request creates or changes content: a REST write or a GraphQL mutation.
  static bool isWrite(const github_sim::LoggedRequest& r) {
    if (r.method == "GET") return false;
    if (r.path.find("graphql") == std::string::npos) return true;
    auto body = json::parse(r.body, nullptr, false);
    return body.is_object() && body.value("query", "").find("mutation") != std::string::npos;
  }

  // The writes logged from the `from`th request on.
  std::vector<github_sim::LoggedRequest> writes(std::size_t from = 0) const {
    std::vector<github_sim::LoggedRequest> out;
    auto all = sim->Requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (isWrite(all[i])) out.push_back(all[i]);
    }
    return out;
  }

  // GitHub asks for a second at least between two writes: the writes of every run are checked to be at
  // least as far apart as the run was told (a second for the program itself).
  void expectPaced(std::size_t from) const {
    auto w = writes(from);
    for (std::size_t i = 1; i < w.size(); ++i) {
      EXPECT_GE(w[i].atMs - w[i - 1].atMs, pace_.spacing.count())
          << w[i - 1].method << " " << w[i - 1].path << " then " << w[i].method << " " << w[i].path;
    }
  }

  std::vector<github_sim::IssueComment> comments() const { return sim->IssueComments("octo", "app", 7); }
  std::vector<github_sim::ReviewThread> threads() const { return sim->Threads("octo", "app", 7); }

  int requests(const std::string& method, const std::string& pathPart) const {
    int n = 0;
    for (const auto& r : sim->Requests()) {
      if (r.method == method && r.path.find(pathPart) != std::string::npos) ++n;
    }
    return n;
  }

  void addFailure(const std::string& method, const std::string& path, const std::string& kind, int status = 0,
                  std::optional<std::string> body = std::nullopt, int after = 0, int count = 1) {
    github_sim::FailureRule rule;
    rule.method = method;
    rule.path = path;
    rule.kind = kind;
    rule.status = status;
    rule.body = std::move(body);
    rule.after = after;
    rule.count = count;
    addRule(rule);
  }

  void addRule(const github_sim::FailureRule& rule) {
    auto added = sim->AddFailure(rule);
    ASSERT_TRUE(added.ok()) << added.error;
  }

  // Adds a review thread on src/a.c that someone else started, with `body` as its first comment.
  std::string addForeignThread(const std::string& body, const std::string& user = "octocat") {
    return addThread(body, user, "src/a.c", 2);
  }

  // Adds a review thread on path:line with `body` as its first comment, by `user`.
  std::string addThread(const std::string& body, const std::string& user, const std::string& path, int line) {
    github_sim::NewThread t;
    t.owner = "octo";
    t.repo = "app";
    t.pull = 7;
    t.path = path;
    t.line = line;
    t.bodies = {body};
    t.user = user;
    auto added = sim->AddThread(t);
    EXPECT_TRUE(added.ok()) << added.error;
    return added.value;
  }

  // Runs the program on two state files at once, each as run() does but for the pace check: two runs are
  // not spaced from each other.
  std::pair<ProcessResult, ProcessResult> runTogether(const json& first, const json& second) {
    kit::testsupport::writeFile(dir.file("first.json"), first.dump());
    kit::testsupport::writeFile(dir.file("second.json"), second.dump());
    std::vector<std::string> firstArgv = program(), secondArgv = program();
    firstArgv.push_back(dir.file("first.json"));
    secondArgv.push_back(dir.file("second.json"));
    ProcessResult a;
    std::thread other([&] { a = kit::testsupport::runProgram(firstArgv); });
    ProcessResult b = kit::testsupport::runProgram(secondArgv);
    other.join();
    return {a, b};
  }

  kit::testsupport::TempDir dir;
  std::unique_ptr<github_sim::Simulator> sim;
  std::size_t answerLimit = 0;  // the tests' build's bound on an answer's bytes; 0: the program's own

 private:
  bool itself_ = false;  // runs start the program itself
  Pace pace_ = kShortPace;
};

}  // namespace quillmark::testing
