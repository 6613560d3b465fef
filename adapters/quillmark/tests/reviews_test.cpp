// quillmark posting its findings as reviews: batches of at most 50 comments, a review refused for one
// line, a review whose answer is lost, findings checked against the diff before anything is sent, and
// writes at least a second apart (every run of the fixture checks that too).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

const std::string kOutsideMade = "Created the comment of findings outside the diff\n";
const std::string kOutsideSame = "the comment of findings outside the diff is unchanged\n";

class ReviewsTest : public QuillmarkTest {
 protected:
  // The bodies of the reviews sent, in order.
  std::vector<json> reviews() const {
    std::vector<json> out;
    for (const auto& r : sim->Requests()) {
      if (r.method == "POST" && r.path == "/repos/octo/app/pulls/7/reviews")
        out.push_back(json::parse(r.body));
    }
    return out;
  }

  // The uids of a review's comments, in order.
  static std::vector<std::string> uids(const json& review) {
    std::vector<std::string> out;
    for (const auto& c : review.at("comments")) {
      std::string uid;
      EXPECT_TRUE(RE2::PartialMatch(c.at("body").get<std::string>(), "\n<!-- (.*) -->\n", &uid)) << c;
      out.push_back(uid);
    }
    return out;
  }

  // `out` with the API URL as BASE.
  std::string normalise(std::string out) const {
    RE2::GlobalReplace(&out, RE2::QuoteMeta(sim->BaseUrl()), "BASE");
    return out;
  }
};

// 101 findings go out as reviews of 50, 50 and 1 comments, in the order of the issues, each comment a
// thread of its own; a finding outside the diff among them keeps its place in the log and is not sent (it
// goes into the table of findings outside the diff). The second run on the same issues writes nothing.
TEST_F(ReviewsTest, FindingsGoOutInReviewsOfFifty) {
  json issues = json::array();
  std::string want;
  std::vector<std::string> sent;
  for (int i = 0; i < 102; ++i) {
    const std::string uid = fmt::format("F{:03d}", i);
    const int line = i == 60 ? 99 : 1 + i % 10;
    issues.push_back(stringIssue(uid, "src/a.c", line, "finding " + uid));
    want += line == 99 ? listed(uid, "src/a.c", line) : created(uid, "src/a.c", line);
    if (line != 99) sent.push_back(uid);
  }
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, want + kOutsideMade + summary({.posted = 101, .tables = 1, .outside = 1}));

  auto sentReviews = reviews();
  ASSERT_EQ(sentReviews.size(), 3u);
  std::vector<std::string> all;
  for (const auto& review : sentReviews) {
    EXPECT_EQ(review.at("event"), "COMMENT");
    EXPECT_EQ(review.at("commit_id"), kSha);
    for (const auto& c : review.at("comments")) {
      EXPECT_EQ(c.at("side"), "RIGHT");
      EXPECT_EQ(c.at("path"), "src/a.c");
    }
    for (const auto& uid : uids(review)) all.push_back(uid);
  }
  EXPECT_EQ(sentReviews[0].at("comments").size(), 50u);
  EXPECT_EQ(sentReviews[1].at("comments").size(), 50u);
  EXPECT_EQ(sentReviews[2].at("comments").size(), 1u);
  EXPECT_EQ(all, sent);
  EXPECT_EQ(threads().size(), 101u);

  const std::size_t before = sim->Requests().size();
  auto again = run(state(issues));
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, listed("F060", "src/a.c", 99) + kOutsideSame + summary({.outside = 1}));
  EXPECT_TRUE(writes(before).empty());
}

// Findings on a file GitHub lists without a patch (too large for one) go in a review of their own, so that
// GitHub refusing one of them cannot take the others down. GitHub refuses a review whole when it cannot
// place one of its comments: it is split in halves, down to single comments, so those it places are posted
// and the refused one goes into the table of findings outside the diff.
TEST_F(ReviewsTest, AReviewRefusedWholeIsSplitInHalves) {
  start({}, {{"src/a.c", {1, 2, 3, 4, 5}}, {"big.c", {1, 2, 3}}}, {"big.c"});
  auto r = run(state(json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "big.c", 99, "y"),
                                  stringIssue("C", "big.c", 2, "z")})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, created("A", "src/a.c", 3) + listed("B", "big.c", 99) + created("C", "big.c", 2) +
                       kOutsideMade + summary({.posted = 2, .tables = 1, .outside = 1}));
  ASSERT_EQ(reviews().size(), 2u);
  EXPECT_EQ(uids(reviews()[0]), std::vector<std::string>{"A"});
  EXPECT_EQ(uids(reviews()[1]), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(requests("POST", "/pulls/7/comments"), 2);
  EXPECT_EQ(writes().size(), 5u);
  EXPECT_EQ(threads().size(), 2u);
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_NE(comments()[0].body.find("| scanner | big.c | 99 | y | :grey_exclamation: |"), std::string::npos)
      << comments()[0].body;
}

// A review without a clear answer is not sent again blindly: the threads are listed again and only what
// did not land is sent, once.
TEST_F(ReviewsTest, ReviewWhoseAnswerIsLost) {
  const std::string unclear =
      "a review of 2 comments got no clear answer, so the review threads are listed again to see what "
      "landed and only the rest is sent again: ";
  const std::string again =
      "a review of 2 comments got no clear answer, so the review threads are listed again to see what "
      "landed: ";
  const std::string s502 =
      "Create a review for a pull request - Server Error: Received unexpected response status code '502 Bad "
      "Gateway' from Github API (POST /repos/octo/app/pulls/7/reviews)";
  const std::string both = created("A", "src/a.c", 3) + created("B", "src/a.c", 4);
  struct Case {
    const char* name;
    const char* kind;
    int status;
    int count;
    int code;
    std::string out;
    int sent;  // reviews sent
    std::size_t threads;
  } cases[] = {
      {"made, then the answer lost", "answer_lost", 0, 1, 0,
       unclear +
           "Create a review for a pull request - Post \"BASE/repos/octo/app/pulls/7/reviews\": Empty reply "
           "from server\n" +
           both + summary({.posted = 2}),
       1, 2},
      {"a 502, nothing made", "status", 502, 1, 0, unclear + s502 + "\n" + both + summary({.posted = 2}), 2,
       2},
      {"the connection dropped, nothing made", "drop", 0, 1, 0,
       unclear +
           "Create a review for a pull request - Post \"BASE/repos/octo/app/pulls/7/reviews\": Empty reply "
           "from server\n" +
           both + summary({.posted = 2}),
       2, 2},
      {"no clear answer twice", "status", 502, -1, 1,
       unclear + s502 + "\n" + again + s502 + "\n" +
           "Error while creating PR review comment for Issue Id A: " + s502 + "\n" +
           "Error while creating PR review comment for Issue Id B: " + s502 + "\n" + summary({.failed = 2}) +
           "the run is incomplete: 2 comments not posted\n",
       2, 0},
  };
  for (const auto& c : cases) {
    start({});
    addFailure("POST", "/pulls/7/reviews$", c.kind, c.status, std::nullopt, 0, c.count);
    auto r =
        run(state(json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y")})));
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(normalise(r.out), c.out) << c.name;
    EXPECT_EQ(static_cast<int>(reviews().size()), c.sent) << c.name;
    EXPECT_EQ(threads().size(), c.threads) << c.name;
  }
}

// Findings are checked against the files GitHub lists for the pull request before anything is sent: a line
// the file's patch does not show and a file the diff does not touch cost no request (the first is listed in
// the table of findings outside the diff, the second only counted). A file listed without a patch (too large
// for one), and one beyond the 3,000 files GitHub lists, are sent in a review of their own and GitHub judges.
TEST_F(ReviewsTest, FindingsAreCheckedAgainstTheDiffFirst) {
  start({}, {{"src/a.c", {1, 2, 3, 4, 5}}, {"big.c", {500}}}, {"big.c"});
  auto r = run(state(
      json::array({stringIssue("IN", "src/a.c", 3, "x"), stringIssue("AFTER", "src/a.c", 6, "x"),
                   stringIssue("UNTOUCHED", "other.c", 1, "x"), stringIssue("NOPATCH", "big.c", 500, "x")})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            created("IN", "src/a.c", 3) + listed("AFTER", "src/a.c", 6) +
                "Issue Id UNTOUCHED on other.c:L1 is outside the diff: the pull request does not change the "
                "file\n" +
                created("NOPATCH", "big.c", 500) + kOutsideMade +
                summary({.posted = 2, .tables = 1, .outside = 2}));
  ASSERT_EQ(reviews().size(), 2u);
  EXPECT_EQ(uids(reviews()[0]), std::vector<std::string>{"IN"});
  EXPECT_EQ(uids(reviews()[1]), std::vector<std::string>{"NOPATCH"});
  EXPECT_EQ(writes().size(), 3u);
  EXPECT_EQ(requests("GET", "/pulls/7/files"), 1);

  // 3,001 changed files: GitHub lists the first 3,000; a finding on the last one is sent, and one on a
  // listed file outside its patch is not.
  github_sim::Diff many;
  for (int i = 0; i <= 3000; ++i) many[fmt::format("f{:04d}.c", i)] = {1};
  start({}, many);
  auto capped = run(state(
      json::array({stringIssue("LISTED", "f0001.c", 2, "x"), stringIssue("UNLISTED", "f3000.c", 1, "x")})));
  EXPECT_EQ(capped.exitCode, 0);
  EXPECT_EQ(capped.out, listed("LISTED", "f0001.c", 2) + created("UNLISTED", "f3000.c", 1) + kOutsideMade +
                            summary({.posted = 1, .tables = 1, .outside = 1}));
  ASSERT_EQ(reviews().size(), 1u);
  EXPECT_EQ(uids(reviews()[0]), std::vector<std::string>{"UNLISTED"});
  EXPECT_EQ(requests("GET", "/pulls/7/files"), 30);
}

// Every kind of write of one run of the program itself (a resolve, an update, a review, a new table
// comment) goes out one at a time, at least a second after the one before, by the simulator's clock.
TEST_F(ReviewsTest, WritesAreASecondApart) {
  ASSERT_EQ(run(state(json::array({stringIssue("A", "src/a.c", 3, "x"), tableIssue("T", {"P"}, {{"a"}})})))
                .exitCode,
            0);
  atGitHubsPace();
  const std::size_t before = sim->Requests().size();
  auto r = run(state(json::array({stringIssue("B", "src/a.c", 4, "y"), tableIssue("T", {"P"}, {{"b"}}),
                                  tableIssue("U", {"P"}, {{"c"}})})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, created("B", "src/a.c", 4) +
                       "Created issue comment table for Issues Id U\nupdated issue comment T\nresolved "
                       "review comment A\n" +
                       summary({.posted = 2, .resolved = 1, .tables = 1}));
  auto w = writes(before);
  ASSERT_EQ(w.size(), 4u);
  for (std::size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i].atMs - w[i - 1].atMs, 1000) << i;
}

}  // namespace
