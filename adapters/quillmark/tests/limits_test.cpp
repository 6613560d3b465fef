// quillmark within GitHub's limits: comment bodies that fit GitHub's size limit (table rows left out,
// "string" comments cut), rate limits that stop the run and say when to come back, and a stalled
// connection that cannot hang it.
#include <gtest/gtest.h>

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
  // The comment bodies of every create and update request sent, in order.
  std::vector<std::string> sentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : sim_->Requests()) {
      if (r.method == "GET" || r.path.find("/comments") == std::string::npos) continue;
      bodies.push_back(json::parse(r.body).at("body").get<std::string>());
    }
    return bodies;
  }

  int refusals(int status) const {
    int n = 0;
    for (const auto& r : sim_->Requests()) n += r.status == status ? 1 : 0;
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
// limit, nothing is refused, and from the second run on the table comment is byte-identical.
TEST_F(LimitsTest, BodiesStayWithinGitHubsLimit) {
  std::string euros;
  for (int i = 0; i < 25000; ++i) euros += "\xe2\x82\xac";  // 3 bytes each
  const json longComment = stringIssue("L", "src/a.c", 3, euros);
  const std::string cutLine = "\n\n_The comment was cut here: it has reached GitHub's size limit._";

  struct Run {
    const char* name;
    int firstRow;  // the issue's rows are package-<firstRow> and the 4,999 after it
    std::string out;
    std::optional<bool> sameAsBefore;  // none: either
  } runs[] = {
      {"first post", 0,
       "Created review comment for Issue Id L on src/a.c:L3\nCreated issue comment table for Issues Id T\n",
       false},
      {"second run", 0, "updated issue comment T\n", std::nullopt},
      {"third run", 0, "updated issue comment T\n", true},
      // The first 100 rows gone: they are marked resolved and left out for good, making room for others.
      {"rows resolved", 100, "updated issue comment T\n", false},
      {"again", 100, "updated issue comment T\n", true},
  };
  std::string before;
  for (const auto& r : runs) {
    sim_->ClearRequests();
    auto result = run(state(json::array({longComment, manyRows(r.firstRow, 5000)})));
    ASSERT_EQ(result.exitCode, 0) << r.name << "\n" << result.out;
    EXPECT_EQ(result.out, r.out) << r.name;
    EXPECT_EQ(refusals(422), 0) << r.name;
    for (const auto& body : sentBodies()) EXPECT_LE(body.size(), kLimit) << r.name;
    ASSERT_EQ(comments().size(), 1u) << r.name;
    const std::string body = comments()[0].body;
    if (r.sameAsBefore) {
      EXPECT_EQ(body == before, *r.sameAsBefore) << r.name;
    }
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

// A rate limit, primary or secondary, on a create call or on the pull request lookup, ends the run: exit
// code 1, nothing posted after it, and the error says when to retry when GitHub said so.
TEST_F(LimitsTest, RateLimitsStopTheRun) {
  const std::string primary =
      "API rate limit exceeded for installation ID 4242. If you reach out to GitHub Support for help, please "
      "include the request ID 0000:1111:2222:3333:44445555.";
  const std::string secondary429 =
      "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If you "
      "reach out to GitHub Support for help, please include the request ID 0000:1111:2222:3333:44445555.";
  const std::string s403 = ": Received unexpected response status code '403 Forbidden' from Github API";
  const std::string s429 =
      ": Received unexpected response status code '429 Too Many Requests' from Github API";
  const std::string lookup = "Get Pull Request '7' of 'octo/app' error: ";
  const std::pair<std::string, std::string> reset{"X-RateLimit-Reset", "1893456000"};  // 2030-01-01

  struct Case {
    const char* name;
    const char* path;
    const char* kind;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    int posted;       // creates that succeed before the limit
    std::string out;  // after their lines
  } cases[] = {
      {"primary limit on a create",
       "/pulls/7/comments$",
       "primary_rate_limit",
       0,
       {reset},
       std::nullopt,
       2,
       primary + s403 + " (retry after 2030-01-01 00:00:00 UTC)\n"},
      {"primary limit told by its message only",
       "/pulls/7/comments$",
       "status",
       429,
       {},
       R"({"message":"API rate limit exceeded for user ID 1."})",
       2,
       "API rate limit exceeded for user ID 1." + s429 + "\n"},
      {"no request left, and a retry-after",
       "/pulls/7/comments$",
       "status",
       403,
       {{"X-RateLimit-Remaining", "0"}, {"Retry-After", "30"}},
       R"({"message":"Forbidden"})",
       2,
       "Forbidden" + s403 + " (retry in 30 seconds)\n"},
      {"secondary limit on a create",
       "/pulls/7/comments$",
       "secondary_rate_limit_429",
       0,
       {},
       std::nullopt,
       2,
       secondary429 + s429 + " (retry in 60 seconds)\n"},
      {"primary limit on the lookup",
       "/pulls/7$",
       "primary_rate_limit",
       0,
       {reset},
       std::nullopt,
       0,
       lookup + primary + s403 + " (retry after 2030-01-01 00:00:00 UTC)\n"},
      {"secondary limit on the lookup",
       "/pulls/7$",
       "secondary_rate_limit_403",
       0,
       {},
       std::nullopt,
       0,
       lookup +
           "You have exceeded a secondary rate limit and have been temporarily blocked from content "
           "creation. "
           "Please retry your request again later." +
           s403 + "\n"},
  };
  json issues = json::array();
  for (int i = 1; i <= 5; ++i) issues.push_back(stringIssue("I" + std::to_string(i), "src/a.c", i, "x"));
  for (const auto& c : cases) {
    start({});
    github_sim::FailureRule rule;
    rule.path = c.path;
    rule.kind = c.kind;
    rule.status = c.status;
    rule.headers = c.headers;
    rule.body = c.body;
    rule.after = c.posted;
    rule.count = -1;
    addRule(rule);
    auto r = run(state(issues));
    EXPECT_EQ(r.exitCode, 1) << c.name;
    std::string want;
    for (int i = 1; i <= c.posted; ++i)
      want += fmt::format("Created review comment for Issue Id I{0} on src/a.c:L{0}\n", i);
    EXPECT_EQ(r.out, want + c.out) << c.name;
    EXPECT_EQ(threads().size(), static_cast<std::size_t>(c.posted)) << c.name;
    EXPECT_EQ(requests("POST", "/pulls/7/comments"), c.posted == 0 ? 0 : c.posted + 1) << c.name;
  }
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
  auto client = kit::apiclient::New("Github API", sim_->BaseUrl(),
                                    {kit::apiclient::WithStallLimit(std::chrono::seconds(1))});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(quillmark::createGithubReviewComments(**client, st).text(),
            "Get Pull Request '7' of 'octo/app' error: Get \"" + sim_->BaseUrl() +
                "/repos/octo/app/pulls/7\": the connection stalled: no byte moved for 1s");
}

}  // namespace
