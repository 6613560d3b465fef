// quillmark and where its findings belong: a pull request that has moved on from the commit scanned is left
// as it is, a head that moves during the run stops writing at once, a finding reported at another place
// moves its thread, paths as scanners write them land on the file GitHub lists, and a finding without a
// place is never dropped without a trace.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

constexpr const char* kHeadA = "abcdef0123456789abcdef0123456789abcdef01";
constexpr const char* kHeadB = "bbbbbb0123456789abcdef0123456789abcdef02";

class HeadsTest : public QuillmarkTest {
 protected:
  // The state of a pipeline that scanned `sha`.
  json scanned(json issues, const std::string& sha) const {
    json s = state(std::move(issues));
    s["github"]["repository"]["pull"]["head"]["sha"] = sha;
    return s;
  }

  void push(const std::string& sha) { ASSERT_TRUE(sim->SetHead("octo", "app", 7, sha).ok()); }
};

// Head A, then a push to B: the run for B posts, and the run for A, finishing after it, changes nothing (it
// would resolve B's finding, mark its row fixed and post A's on B's lines). A commit is named as commits
// are: in any case, or by the first 7 digits or more.
TEST_F(HeadsTest, APullRequestThatMovedOnIsLeftAsItIs) {
  push(kHeadB);
  const json forB =
      json::array({stringIssue("sast-new", "src/a.c", 3, "new"), tableIssue("T", {"P"}, {{"libxml"}})});
  auto b = run(scanned(forB, kHeadB));
  ASSERT_EQ(b.exitCode, 0) << b.out;
  const auto before = sim->StateJson();
  const std::size_t requestsBefore = sim->Requests().size();
  auto a = run(
      scanned(json::array({stringIssue("sast-old", "src/a.c", 5, "old"), tableIssue("T", {"P"}, {{"zlib"}})}),
              kHeadA));
  EXPECT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.out, std::string("the pull request has moved on from commit ") + kHeadA + " to " + kHeadB +
                       ": nothing is changed on it, as the findings are for the commit before; the run for " +
                       kHeadB + " comments on it\n" + summary());
  EXPECT_TRUE(writes(requestsBefore).empty());
  EXPECT_EQ(sim->StateJson(), before);
  EXPECT_EQ(threads().at(0).comments.at(0).commitId, kHeadB);

  // The head named in full, or by its first 7 digits in capitals, is the head. (Fewer digits name no
  // commit: a configuration error, see e2e_test.cpp.)
  for (const std::string& sha : {std::string(kHeadB), std::string("BBBBBB0")}) {
    auto r = run(scanned(forB, sha));
    EXPECT_EQ(r.exitCode, 0) << sha;
    EXPECT_NE(r.out.rfind("the pull request has moved on", 0), 0u) << sha << "\n" << r.out;
  }
}

// A push (here a force-push) between the run's lookup and its first review: GitHub refuses the review for
// the old commit, the run reads the pull request again and stops writing at once, with a warning and exit 0,
// and nothing is sent one comment at a time. The run for the new head then posts everything.
TEST_F(HeadsTest, AHeadThatMovesDuringTheRunStopsWriting) {
  ASSERT_EQ(run(state(json::array({stringIssue("OLD", "src/a.c", 1, "gone")}))).exitCode, 0);
  github_sim::FailureRule pushed;
  pushed.method = "POST";
  pushed.path = "/pulls/7/reviews$";
  pushed.kind = "pushed_meanwhile";
  pushed.sha = kHeadB;
  addRule(pushed);
  const json issues = json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y"),
                                   stringIssue("C", "src/a.c", 5, "z"), tableIssue("T", {"P"}, {{"a"}})});
  std::size_t before = sim->Requests().size();
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(
      r.out,
      std::string("the pull request's head moved from ") + kSha + " to " + kHeadB +
          " during the run: writing stopped, as these findings are for the commit before; the run for " +
          kHeadB + " comments on it\n" +
          summary({.left = "3 findings, 1 table comment, 1 review thread to resolve"}));
  auto w = writes(before);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].status, 422);
  EXPECT_EQ(threads().size(), 1u);
  EXPECT_TRUE(comments().empty());

  before = sim->Requests().size();
  auto next = run(scanned(issues, kHeadB));
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.out, created("A", "src/a.c", 3) + created("B", "src/a.c", 4) + created("C", "src/a.c", 5) +
                          "Created issue comment table for Issues Id T\nresolved review comment OLD\n" +
                          summary({.posted = 4, .resolved = 1}));
  EXPECT_EQ(threads().back().comments.at(0).commitId, kHeadB);
}

// A review refused for its commit while the pull request keeps that head is a failure of its findings,
// not of one comment: it is not split and sent again.
TEST_F(HeadsTest, ACommitRefusedWhileTheHeadStaysIsAFailure) {
  addFailure("POST", "/pulls/7/reviews$", "status", 422,
             R"({"message":"Unprocessable Entity","errors":["Commit id is not part of the pull request"]})");
  auto r =
      run(state(json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y")})));
  EXPECT_EQ(r.exitCode, 1);
  const std::string why =
      ": Create a review for a pull request - Unprocessable Entity: Commit id is not part of the pull "
      "request: Received unexpected response "
      "status code "
      "'422 Unprocessable Entity' from Github API (POST /repos/octo/app/pulls/7/reviews)\n";
  EXPECT_EQ(r.out, "Error while creating PR review comment for Issue Id A" + why +
                       "Error while creating PR review comment for Issue Id B" + why +
                       summary({.failed = 2}) + "the run is incomplete: 2 comments not posted\n");
  EXPECT_EQ(writes().size(), 1u);
}

// An open thread whose finding is reported at another place (another line, another file) is taken away and
// the finding posted at its new place; a thread someone replied in is resolved instead. The same place
// written another way is the same place.
TEST_F(HeadsTest, AFindingThatMovedMovesItsThread) {
  const std::string moved = "removed review comment A at src/a.c:L5: the finding moved to ";
  struct Case {
    const char* name;
    std::string file;
    int line;
    bool replied;
    std::string out;
    std::size_t threads, open;
  } cases[] = {
      {"the same place", "src/a.c", 5, false, summary(), 1, 1},
      {"the same place, written another way", "./src\\a.c", 5, false, summary(), 1, 1},
      {"another line", "src/a.c", 7, false,
       created("A", "src/a.c", 7) + moved + "src/a.c:L7\n" + summary({.posted = 1}), 1, 1},
      {"another file", "src/b.c", 40, false,
       created("A", "src/b.c", 40) + moved + "src/b.c:L40\n" + summary({.posted = 1}), 1, 1},
      {"another line, in a thread someone replied in", "src/a.c", 7, true,
       created("A", "src/a.c", 7) +
           "closed review comment A at src/a.c:L5 by resolving its thread, as someone replied in it: the "
           "finding "
           "moved to src/a.c:L7\n" +
           summary({.posted = 1}),
       2, 1},
  };
  for (const auto& c : cases) {
    start({}, {{"src/a.c", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {"src/b.c", {40}}});
    ASSERT_EQ(run(state(json::array({stringIssue("A", "src/a.c", 5, "x")}))).exitCode, 0) << c.name;
    if (c.replied) {
      ASSERT_TRUE(sim->ReplyToThread(threads().at(0).id, "Is this real?", "alice").ok());
    }
    auto r = run(state(json::array({stringIssue("A", c.file, c.line, "x")})));
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    auto t = threads();
    ASSERT_EQ(t.size(), c.threads) << c.name;
    std::size_t open = 0;
    for (const auto& thread : t) open += thread.resolved ? 0 : 1;
    EXPECT_EQ(open, c.open) << c.name;
    EXPECT_EQ(t.back().path + ":" + std::to_string(t.back().line),
              (c.line == 5 ? std::string("src/a.c") : std::string(c.file)) + ":" + std::to_string(c.line))
        << c.name;
  }
}

// Paths as scanners write them (a leading "./", backslashes, repeated separators, an absolute path under the
// checkout) land on the file as GitHub lists it, and a later run knows them again; an absolute path that
// names no changed file is outside the diff.
TEST_F(HeadsTest, PathsAsScannersWriteThem) {
  const json issues =
      json::array({stringIssue("DOT", "./src/a.c", 3, "x"), stringIssue("BACK", "src\\a.c", 4, "x"),
                   stringIssue("TWICE", "src//a.c", 5, "x"),
                   stringIssue("ABS", "/home/runner/work/app/app/src/a.c", 6, "x"),
                   stringIssue("ELSEWHERE", "/home/runner/work/app/app/lib/b.c", 1, "x")});
  const std::string elsewhere =
      "Issue Id ELSEWHERE on /home/runner/work/app/app/lib/b.c:L1 is outside the diff: the pull request does "
      "not "
      "change the file\n";
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, created("DOT", "src/a.c", 3) + created("BACK", "src/a.c", 4) +
                       created("TWICE", "src/a.c", 5) + created("ABS", "src/a.c", 6) + elsewhere +
                       summary({.posted = 4, .outside = 1}));
  for (const auto& t : threads()) EXPECT_EQ(t.path, "src/a.c");
  auto again = run(state(issues));
  EXPECT_EQ(again.out, elsewhere + summary({.outside = 1}));
  EXPECT_EQ(threads().size(), 4u);
}

// A finding without a file, or on a line no file has, is a warning (seen under -new-log, where debug lines
// are not) and counted as skipped; the others still go out.
TEST_F(HeadsTest, AFindingWithoutAPlaceIsAWarning) {
  json noFile = stringIssue("NOFILE", "", 3, "x");
  noFile.erase("file");
  json huge = stringIssue("HUGE", "src/a.c", 1, "x");
  huge["lineNumber"] = 1LL << 40;
  auto r = run(state(json::array({noFile, stringIssue("ZERO", "src/a.c", 0, "x"),
                                  stringIssue("NEGATIVE", "src/a.c", -3, "x"), huge,
                                  stringIssue("OK", "src/a.c", 3, "x")})),
               {"-new-log"});
  EXPECT_EQ(r.exitCode, 0);
  std::string out = r.out;
  RE2::GlobalReplace(&out, R"((?m)^\S+ \S+ UTC \[Quillmark\] )", "");
  EXPECT_EQ(
      out,
      "WARNING: The file path of issue scanner:NOFILE is empty, skipping provide review comment\n"
      "WARNING: The line number of issue scanner:ZERO is empty, skipping provide review comment\n"
      "WARNING: The line number of issue scanner:NEGATIVE is -3, which no file has, skipping provide review "
      "comment\n"
      "WARNING: The line number of issue scanner:HUGE is 1099511627776, which no file has, skipping provide "
      "review comment\n"
      "INFO: " +
          created("OK", "src/a.c", 3) + "INFO: " + summary({.posted = 1, .skipped = 4}));
}

}  // namespace
