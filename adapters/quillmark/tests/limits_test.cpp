// quillmark within GitHub's limits: comment bodies that fit GitHub's size limit (table rows left out,
// "string" comments cut), rate limits that stop the run and say when to come back, and a stalled
// connection that cannot hang it.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "adapters/quillmark/post.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"
#include "apiclient/apiclient.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

constexpr std::size_t kLimit = 65536;

class LimitsTest : public QuillmarkTest {
 protected:
  // The comment bodies of every create and update request sent, in order (those of a review's comments
  // included).
  std::vector<std::string> sentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : sim->Requests()) {
      if (r.method == "GET" || r.path.find("graphql") != std::string::npos) continue;
      json sent = json::parse(r.body);
      if (sent.contains("body")) bodies.push_back(sent["body"].get<std::string>());
      for (const auto& c : sent.value("comments", json::array()))
        bodies.push_back(c.at("body").get<std::string>());
    }
    return bodies;
  }

  int refusals(int status) const {
    int n = 0;
    for (const auto& r : sim->Requests()) n += r.status == status ? 1 : 0;
    return n;
  }
};

json manyRows(int first, int count) {
  std::vector<std::vector<std::string>> rows;
  for (int i = first; i < first + count; ++i)
    rows.push_back({fmt::format("package-{:04d}", i), fmt::format("1.0.{}", i)});
  return tableIssue("T", {"Package", "Version"}, rows);
}

// A table of 5,000 rows and a "string" comment of 75,000 bytes: no body sent is longer than GitHub's
// limit, nothing is refused, and from the second run on the table comment is byte-identical and not
// written again.
TEST_F(LimitsTest, BodiesStayWithinGitHubsLimit) {
  std::string euros;
  for (int i = 0; i < 25000; ++i) euros += "\xe2\x82\xac";  // 3 bytes each
  const json longComment = stringIssue("L", "src/a.c", 3, euros);
  const std::string cutLine = "\n\n_The comment was cut here: it has reached GitHub's size limit._";

  struct Run {
    const char* name;
    int firstRow;  // the issue's rows are package-<firstRow> and the 4,999 after it
    std::string out;
    bool sameAsBefore;
  } runs[] = {
      {"first post", 0,
       "Created review comment for Issue Id L on src/a.c:L3\nCreated issue comment table for Issues Id T\n" +
           summary({.posted = 2}),
       false},
      {"second run", 0, "issue comment T unchanged\n" + summary(), true},
      // The first 100 rows gone: they are marked resolved and left out for good, making room for others.
      {"rows resolved", 100, "updated issue comment T\n" + summary({.tables = 1}), false},
      {"again", 100, "issue comment T unchanged\n" + summary(), true},
  };
  std::string before;
  for (const auto& r : runs) {
    sim->ClearRequests();
    auto result = run(state(json::array({longComment, manyRows(r.firstRow, 5000)})));
    ASSERT_EQ(result.exitCode, 0) << r.name << "\n" << result.out;
    EXPECT_EQ(result.out, r.out) << r.name;
    EXPECT_EQ(refusals(422), 0) << r.name;
    for (const auto& body : sentBodies()) EXPECT_LE(body.size(), kLimit) << r.name;
    ASSERT_EQ(comments().size(), 1u) << r.name;
    const std::string body = comments()[0].body;
    EXPECT_EQ(body == before, r.sameAsBefore) << r.name;
    before = body;

    auto table = quillmark::parseTableFromComment(body);
    ASSERT_TRUE(table) << r.name;
    ASSERT_FALSE(table->Records.empty());
    EXPECT_EQ(table->Records[0].Columns[0], fmt::format("package-{:04d}", r.firstRow)) << r.name;
    for (const auto& row : table->Records) EXPECT_EQ(row.Columns.size(), 2u) << r.name;
    const std::size_t hidden = 5000 - table->Records.size();
    EXPECT_NE(body.find(fmt::format(
                  "\n_{} open rows not shown: the comment has reached GitHub's size limit._\n", hidden)),
              std::string::npos)
        << r.name;
  }
  // The review comment: cut between two characters, with a line that says so.
  ASSERT_EQ(threads().size(), 1u);
  const std::string review = threads()[0].comments[0].body;
  const std::string header = quillmark::commentHeader("scanner", "L");
  EXPECT_LE(review.size(), kLimit);
  ASSERT_GT(review.size(), header.size() + cutLine.size());
  EXPECT_EQ(review.substr(review.size() - cutLine.size()), cutLine);
  std::string kept = review.substr(header.size(), review.size() - header.size() - cutLine.size());
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_EQ(euros.compare(0, kept.size(), kept), 0);
}

// Every form of GitHub's rate limits, on any call (a review, a table comment, an update, a resolve, a
// listing, the lookup), ends the run at once: exit code 1, nothing written after it, and the error says
// when to retry when GitHub said so (retry-after in seconds or as an HTTP date, or x-ratelimit-reset).
TEST_F(LimitsTest, RateLimitsStopTheRun) {
  const std::string primary =
      "API rate limit exceeded for installation ID 4242. If you reach out to GitHub Support for help, please "
      "include the request ID 0000:1111:2222:3333:44445555.";
  const std::string secondary403 =
      "You have exceeded a secondary rate limit and have been temporarily blocked from content creation. "
      "Please retry your request again later.";
  const std::string secondary429 =
      "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If you "
      "reach out to GitHub Support for help, please include the request ID 0000:1111:2222:3333:44445555.";
  const std::string graphqlLimit =
      "GitHub answered with errors: API rate limit exceeded for installation ID 4242. (RATE_LIMITED) (POST "
      "/graphql) (retry after 2030-01-01 00:00:00 UTC)\n";
  const std::string s403 = ": Received unexpected response status code '403 Forbidden' from Github API";
  const std::string s429 =
      ": Received unexpected response status code '429 Too Many Requests' from Github API";
  const std::string createdA = "Created review comment for Issue Id A on src/a.c:L3\n";
  const std::string later = " (retry after 2030-01-01 00:00:00 UTC)\n";
  // The listing of the pull request's files, as errors name it.
  const std::string onFiles = " (GET /repos/octo/app/pulls/7/files)";
  const std::pair<std::string, std::string> reset{"X-RateLimit-Reset", "1893456000"};  // 2030-01-01
  const json a = stringIssue("A", "src/a.c", 3, "x");
  const json t = tableIssue("T", {"P"}, {{"a"}});

  struct Case {
    const char* name;
    json first;  // the issues of a clean first run; null for none
    const char* method;
    const char* path;
    const char* kind;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    int after;        // matching requests let through
    json issues;      // of the run that hits the limit
    std::string out;  // CID and TID stand for the comment's and the thread's ids
    int writes;       // write requests of that run, the refused one included
  } cases[] = {
      {"primary limit on the review",
       nullptr,
       "POST",
       "/pulls/7/reviews$",
       "primary_rate_limit",
       0,
       {reset},
       std::nullopt,
       0,
       json::array({a, t}),
       summary({.left = "1 finding, 1 table comment"}) + kReview + primary + s403 + kOnReview + later,
       1},
      {"a 403 with retry-after, on a table comment",
       nullptr,
       "POST",
       "/issues/7/comments$",
       "status",
       403,
       {{"Retry-After", "30"}},
       R"({"message":"Forbidden"})",
       0,
       json::array({a, t}),
       createdA + summary({.posted = 1, .left = "1 table comment"}) + kComment + "Forbidden" + s403 +
           kOnComment + " (retry in 30 seconds)\n",
       2},
      {"abuse detection, retry-after as an HTTP date",
       nullptr,
       "POST",
       "/pulls/7/reviews$",
       "status",
       403,
       {{"Retry-After", "Tue, 01 Jan 2030 00:00:00 GMT"}},
       R"({"message":"You have triggered an abuse detection mechanism. Please wait a few minutes."})",
       0,
       json::array({a, t}),
       summary({.left = "1 finding, 1 table comment"}) + kReview +
           "You have triggered an abuse detection mechanism. Please wait a few minutes." + s403 + kOnReview +
           later,
       1},
      {"too many requests",
       nullptr,
       "POST",
       "/pulls/7/reviews$",
       "status",
       429,
       {},
       R"({"message":"Too Many Requests"})",
       0,
       json::array({a, t}),
       summary({.left = "1 finding, 1 table comment"}) + kReview + "Too Many Requests" + s429 + kOnReview +
           "\n",
       1},
      {"primary limit told by its message only",
       nullptr,
       "POST",
       "/pulls/7/reviews$",
       "status",
       403,
       {},
       R"({"message":"API rate limit exceeded for user ID 1."})",
       0,
       json::array({a}),
       summary({.left = "1 finding"}) + kReview + "API rate limit exceeded for user ID 1." + s403 +
           kOnReview + "\n",
       1},
      {"secondary limit, 403",
       nullptr,
       "POST",
       "/pulls/7/reviews$",
       "secondary_rate_limit_403",
       0,
       {},
       std::nullopt,
       0,
       json::array({a, t}),
       summary({.left = "1 finding, 1 table comment"}) + kReview + secondary403 + s403 + kOnReview + "\n",
       1},
      {"secondary limit, 429, on a table comment",
       nullptr,
       "POST",
       "/issues/7/comments$",
       "secondary_rate_limit_429",
       0,
       {},
       std::nullopt,
       0,
       json::array({a, t}),
       createdA + summary({.posted = 1, .left = "1 table comment"}) + kComment + secondary429 + s429 +
           kOnComment + " (retry in 60 seconds)\n",
       2},
      {"secondary limit on an update",
       json::array({t}),
       "PATCH",
       "/issues/comments/",
       "secondary_rate_limit_403",
       0,
       {},
       std::nullopt,
       0,
       json::array({a, tableIssue("T", {"P"}, {{"b"}})}),
       createdA + summary({.posted = 1, .left = "1 table update"}) +
           "update issue comment T(CID) error: Update the issue comment body - " + secondary403 + s403 +
           kOnUpdate + "\n",
       2},
      {"GraphQL RATE_LIMITED on a resolve",
       json::array({a}),
       "POST",
       "graphql$",
       "graphql_rate_limited",
       0,
       {reset},
       std::nullopt,
       1,
       json::array({t}),
       "Created issue comment table for Issues Id T\n" +
           summary({.posted = 1, .left = "1 review thread to resolve"}) +
           "resolve review comment TID error: GraphQL Resole Review Comments - " + graphqlLimit,
       2},
      {"GraphQL RATE_LIMITED on the thread listing",
       nullptr,
       "POST",
       "graphql$",
       "graphql_rate_limited",
       0,
       {reset},
       std::nullopt,
       0,
       json::array({a, t}),
       summary() + "GraphQL Query Review Comments - " + graphqlLimit,
       0},
      {"primary limit on the files listing",
       nullptr,
       "GET",
       "/pulls/7/files$",
       "primary_rate_limit",
       0,
       {reset},
       std::nullopt,
       0,
       json::array({a, t}),
       summary() + "List the files of a pull request - " + primary + s403 + onFiles + later,
       0},
      {"primary limit on the lookup",
       nullptr,
       "GET",
       "/pulls/7$",
       "primary_rate_limit",
       0,
       {reset},
       std::nullopt,
       0,
       json::array({a, t}),
       kLookup + primary + s403 + kOnLookup + later,
       0},
      {"secondary limit on the lookup",
       nullptr,
       "GET",
       "/pulls/7$",
       "secondary_rate_limit_403",
       0,
       {},
       std::nullopt,
       0,
       json::array({a, t}),
       kLookup + secondary403 + s403 + kOnLookup + "\n",
       0},
  };
  for (const auto& c : cases) {
    start({});
    if (!c.first.is_null()) {
      ASSERT_EQ(run(state(c.first)).exitCode, 0) << c.name;
    }
    const std::string cid = comments().empty() ? "" : std::to_string(comments()[0].id);
    const std::string tid = threads().empty() ? "" : threads()[0].id;
    github_sim::FailureRule rule;
    rule.method = c.method;
    rule.path = c.path;
    rule.kind = c.kind;
    rule.status = c.status;
    rule.headers = c.headers;
    rule.body = c.body;
    rule.after = c.after;
    rule.count = -1;
    addRule(rule);
    const std::size_t before = sim->Requests().size();
    auto r = run(state(c.issues));
    EXPECT_EQ(r.exitCode, 1) << c.name;
    std::string out = r.out;
    if (!cid.empty()) RE2::GlobalReplace(&out, RE2::QuoteMeta(cid), "CID");
    if (!tid.empty()) RE2::GlobalReplace(&out, RE2::QuoteMeta(tid), "TID");
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(writes(before).size(), static_cast<std::size_t>(c.writes)) << c.name;
  }
}

// With GitHub's own secondary limits on (the simulator's), a write over the limit is refused with the
// seconds to wait, and the run stops there: what was posted stays, and a later run posts the rest.
TEST_F(LimitsTest, GitHubsOwnLimitStopsTheRunUntilItPasses) {
  sim->SetLimits({1, 0});  // one write a minute
  json issues = json::array({stringIssue("A", "src/a.c", 3, "x"), tableIssue("T", {"P"}, {{"a"}})});
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 1);
  std::string out = r.out;
  RE2::GlobalReplace(&out, R"(retry in \d+ seconds)", "retry in N seconds");
  EXPECT_EQ(
      out,
      "Created review comment for Issue Id A on src/a.c:L3\n" +
          summary({.posted = 1, .left = "1 table comment"}) +
          "Create a review comment for a pull request - You have exceeded a secondary rate limit and have "
          "been temporarily blocked from content "
          "creation. Please retry your request again later.: Received unexpected response status code '403 "
          "Forbidden' from Github API (POST /repos/octo/app/issues/7/comments) (retry in N seconds)\n");
  sim->SetLimits({0, 0});
  auto again = run(state(issues));
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "Created issue comment table for Issues Id T\n" + summary({.posted = 1}));
  EXPECT_EQ(threads().size(), 1u);
  EXPECT_EQ(comments().size(), 1u);
}

// A connection that stalls cannot hang the run. With a stall limit of 1 s (set through the client's
// options, for the test only) and an answer held back until the simulator stops, the lookup fails with an
// error that says so.
TEST_F(LimitsTest, StalledConnectionEndsTheRun) {
  github_sim::FailureRule rule;
  rule.path = "/pulls/7$";
  rule.kind = "stall";
  addRule(rule);
  quillmark::State st;
  st.Github.Repository.Name = "app";
  st.Github.Repository.Owner.Name = "octo";
  st.Github.Repository.Pull.Number = 7;
  st.Github.User.Token = kToken;
  auto client = kit::apiclient::New("Github API", sim->BaseUrl(),
                                    {kit::apiclient::WithStallLimit(std::chrono::seconds(1))});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(quillmark::createGithubReviewComments(**client, st, false).text(),
            kLookup + "Get \"" + sim->BaseUrl() +
                "/repos/octo/app/pulls/7\": the connection stalled: no byte moved for 1s");
}

}  // namespace
