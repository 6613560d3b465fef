// Test fixture for black-box tests of the built quillmark program: a GitHub simulator with pull request
// octo/app#7 (lines 1 to 10 of src/a.c in its diff), state files that point at it, issue builders, failure
// rules, and runs of the program with its output captured, each checked for the pace of its writes (at
// least as far apart as the run was told, by the simulator's arrival times). Runs go to the tests' build
// of the program at a short pace unless a test asks for the program itself, at GitHub's. Used by every
// black-box test of the program that talks to GitHub.
// Each test owns its fixture: the simulator (serving on its own threads until the fixture goes) and a
// temporary directory that is removed afterwards. The fixture's methods run on the test's thread, one
// thread at a time; the program runs as a child process, waited for before run() returns. The bodies are
// in sim_fixture.cpp, compiled once for all the tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
std::string summary(Counts c = {});

// The info lines of a finding posted, and of one listed in the table of findings outside the diff.
std::string created(const std::string& uid, const std::string& file, int line);
std::string listed(const std::string& uid, const std::string& file, int line);

// How errors begin: one on the pull request's lookup, and the names of the calls that create a review and
// a comment.
inline const std::string kLookup =
    "Get Pull Request '7' of 'octo/app' error: Get the details of a pull request - ";
inline const std::string kReview = "Create a review for a pull request - ";
inline const std::string kComment = "Create a review comment for a pull request - ";
// The requests errors name.
inline const std::string kOnLookup = " (GET /repos/octo/app/pulls/7)";
inline const std::string kOnReview = " (POST /repos/octo/app/pulls/7/reviews)";
inline const std::string kOnComment = " (POST /repos/octo/app/issues/7/comments)";
inline const std::string kOnUpdate = " (PATCH /repos/octo/app/issues/comments/CID)";
inline const std::string kOnGraphql = " (POST /graphql)";
// What an error on the lookup says to check, after the request it names.
inline const std::string kLookupHint =
    " (check github.api.url, github.repository.owner.name, github.repository.name and "
    "github.repository.pull.number, and that the token may read the repository)";

// The state file as the program saves the record it loaded from `st` (a run changes no key): its own keys
// alone, in its order and layout.
std::string savedUnchanged(const json& st);

json withFrom(json issue, const std::string& from);

json stringIssue(const std::string& uid, const std::string& file, int line, const std::string& comment);

json tableIssue(const std::string& uid, std::vector<std::string> heads,
                std::vector<std::vector<std::string>> rows,
                const std::string& description = "Vulnerable dependencies");

class QuillmarkTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // A new simulator with pull request octo/app#7 on `diff`, whose files in `noPatch` GitHub lists without
  // a patch.
  void start(github_sim::Options opts,
             github_sim::Diff diff = github_sim::Diff{{"src/a.c", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
             std::set<std::string> noPatch = {});

  json state(json issues) const;

  ProcessResult run(const json& st, std::vector<std::string> options = {},
                    const std::vector<std::string>& env = {}) {
    return runText(st.dump(), options, env);
  }

  // Runs the program on a state file holding `text`, with `env` added to its environment.
  ProcessResult runText(const std::string& text, std::vector<std::string> options = {},
                        const std::vector<std::string>& env = {});

  // From now on runs start the program itself, which keeps GitHub's pace, in place of the tests' build.
  void atGitHubsPace() {
    itself_ = true;
    pace_ = kGitHubsPace;
  }

  // What a run starts before its options: the program itself, or the tests' build at its pace, taking
  // answers of at most `answerLimit` bytes when that is set.
  std::vector<std::string> program() const;

  // The pace runs keep.
  const Pace& pace() const { return pace_; }

  // The waits of the first `tries` retries of a read as the retry lines name them ("1s", "10ms").
  std::vector<std::string> retryWaits(std::size_t tries) const;

  // Whether a logged request creates or changes content: a REST write or a GraphQL mutation.
  static bool isWrite(const github_sim::LoggedRequest& r);

  // The writes logged from the `from`th request on.
  std::vector<github_sim::LoggedRequest> writes(std::size_t from = 0) const;

  // GitHub asks for a second at least between two writes: the writes of every run are checked to be at
  // least as far apart as the run was told (a second for the program itself).
  void expectPaced(std::size_t from) const;

  std::vector<github_sim::IssueComment> comments() const { return sim->IssueComments("octo", "app", 7); }
  std::vector<github_sim::ReviewThread> threads() const { return sim->Threads("octo", "app", 7); }

  int requests(const std::string& method, const std::string& pathPart) const;

  void addFailure(const std::string& method, const std::string& path, const std::string& kind, int status = 0,
                  std::optional<std::string> body = std::nullopt, int after = 0, int count = 1);

  void addRule(const github_sim::FailureRule& rule);

  // Adds a review thread on src/a.c that someone else started, with `body` as its first comment.
  std::string addForeignThread(const std::string& body, const std::string& user = "octocat") {
    return addThread(body, user, "src/a.c", 2);
  }

  // Adds a review thread on path:line with `body` as its first comment, by `user`.
  std::string addThread(const std::string& body, const std::string& user, const std::string& path, int line);

  // Runs the program on two state files at once, each as run() does but for the pace check: two runs are
  // not spaced from each other.
  std::pair<ProcessResult, ProcessResult> runTogether(const json& first, const json& second);

  kit::testsupport::TempDir dir;
  std::unique_ptr<github_sim::Simulator> sim;
  std::size_t answerLimit = 0;  // the tests' build's bound on an answer's bytes; 0: the program's own

 private:
  bool itself_ = false;  // runs start the program itself
  Pace pace_ = kShortPace;
};

}  // namespace quillmark::testing
