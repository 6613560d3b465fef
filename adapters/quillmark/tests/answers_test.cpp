// quillmark against what others leave on a pull request and what GitHub really answers: review threads of
// people and other bots, GraphQL errors sent with status 200, table comments saved from the web editor
// (CRLF), errors given as plain strings and next-page links without a page number.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

const std::string k422 =
    "Received unexpected response status code '422 Unprocessable Entity' from Github API";

// A thread is Quillmark's only when its first comment carries the header, uid and reporter: others'
// threads stay open on a run without issues and never keep an issue from being posted, even when an HTML
// comment in them holds the issue's uid.
TEST_F(QuillmarkTest, OnlyItsOwnThreadsAreResolved) {
  struct Case {
    const char* name;
    std::string body;
    bool own;
  } cases[] = {
      {"a person's note", "Why not snprintf? <!-- TODO(alice): revisit -->", false},
      {"another bot", "<!-- This is an auto-generated comment by review-bot -->\n**Summary**: fine", false},
      {"an HTML comment holding the issue's uid", "Same as the scanner says <!-- A -->", false},
      {"Quillmark's header", quillmark::commentHeader("scanner", "A") + "x", true},
  };
  const json issueA = stringIssue("A", "src/a.c", 3, "x");
  for (const auto& c : cases) {
    start({});
    std::string id = addForeignThread(c.body, c.own ? "quillmark-bot" : "octocat");
    auto none = run(state(json::array()));
    EXPECT_EQ(none.exitCode, 0) << c.name;
    EXPECT_EQ(none.out, c.own ? "resolved review comment A\n" + summary({.resolved = 1}) : summary())
        << c.name;
    auto withA = run(state(json::array({issueA})));
    EXPECT_EQ(withA.exitCode, 0) << c.name;
    EXPECT_EQ(withA.out, "Created review comment for Issue Id A on src/a.c:L3\n" + summary({.posted = 1}))
        << c.name;
    ASSERT_EQ(threads().size(), 2u) << c.name;
    EXPECT_EQ(threads()[0].id, id);
    EXPECT_EQ(threads()[0].resolved, c.own) << c.name;
  }
}

// GitHub answers many GraphQL failures with status 200 and an `errors` list: a refused resolve is logged,
// the run goes on posting and then fails; a refused listing ends the run with GitHub's message.
TEST_F(QuillmarkTest, GraphqlErrorsAreFailures) {
  struct Case {
    const char* name;
    int after;  // GraphQL requests let through: 1 lets the listing through and refuses the resolve
    int code;
    std::string out;  // ID stands for the thread's id
  } cases[] = {
      {"resolve refused", 1, 1,
       "Created issue comment table for Issues Id T\n"
       "resolve review comment ID error: GraphQL Resole Review Comments - GitHub answered with errors: "
       "Resource not accessible by integration (FORBIDDEN) (POST /graphql) - no more review threads are "
       "resolved: the token may comment but not resolve them (resolving needs more rights than "
       "commenting)\n" +
           summary({.posted = 1, .failed = 1}) + "the run is incomplete: 1 review thread not resolved\n"},
      {"listing refused", 0, 1,
       summary() + "GraphQL Query Review Comments - GitHub answered with errors: Resource not accessible by "
                   "integration (FORBIDDEN) (POST /graphql)\n"},
  };
  for (const auto& c : cases) {
    start({});
    ASSERT_EQ(run(state(json::array({stringIssue("A", "src/a.c", 3, "x")}))).exitCode, 0);
    addFailure("POST", "graphql$", "graphql_forbidden", 0, std::nullopt, c.after);
    auto r = run(state(json::array({tableIssue("T", {"P"}, {{"a"}})})));
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    std::string out = r.out;
    RE2::GlobalReplace(&out, RE2::QuoteMeta(threads().at(0).id), "ID");
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_FALSE(threads().at(0).resolved) << c.name;
  }
}

// GitHub stores a comment saved from its web editor with CRLF line ends: the table is still read back,
// the comment updated in place with plain line feeds, and no second comment posted.
TEST_F(QuillmarkTest, TableSavedFromTheWebEditorIsUpdatedInPlace) {
  ASSERT_EQ(run(state(json::array({tableIssue("T", {"P"}, {{"a"}, {"b"}})}))).exitCode, 0);
  ASSERT_EQ(comments().size(), 1u);
  ASSERT_TRUE(sim->WebEditIssueComment("octo", "app", comments()[0].id).ok());
  ASSERT_NE(comments()[0].body.find("|\r\n"), std::string::npos);

  auto r = run(state(json::array({tableIssue("T", {"P"}, {{"a"}, {"c"}})})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "updated issue comment T\n" + summary({.tables = 1}));
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_EQ(comments()[0].body, quillmark::commentHeader("deps", "T") +
                                    "Vulnerable dependencies\n\n| P | Resolved |\n|---|----------|\n"
                                    "| a | :grey_exclamation: |\n| b | :white_check_mark: |\n"
                                    "| c | :grey_exclamation: |\n");
}

// A refused create shows GitHub's own errors, objects or plain strings, and the outside-the-diff check
// sees the strings too (with commenter.outsideDiff "log", a warning says so). Only a line outside the diff
// leaves the run a success. A finding meets them once GitHub has refused its review as a whole, when it is
// sent on its own: the other finding of the review still goes out.
TEST_F(QuillmarkTest, RefusalsCarryGitHubsErrors) {
  const std::string incomplete = "the run is incomplete: 1 comment not posted\n";
  const json findings =
      json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y")});
  const std::string createdB = "Created review comment for Issue Id B on src/a.c:L4\n";
  struct Case {
    const char* name;
    json issues;
    const char* path;
    const char* kind;
    int status;
    std::optional<std::string> body;
    std::string out;
  } cases[] = {
      {"objects", json::array({tableIssue("T", {"P"}, {{"a"}})}), "/issues/7/comments$", "status", 422,
       R"({"message":"Validation Failed","errors":[{"resource":"IssueComment","code":"custom","field":"body",)"
       R"j("message":"Body is too long (maximum is 65536 characters)"}]})j",
       "Error while creating issue comment for for Issue Id T: Create a review comment for a pull request - "
       "Validation Failed: Body is too long (maximum is 65536 characters): " +
           k422 + kOnComment + "\n" + summary({.failed = 1}) + incomplete},
      {"a plain string", json::array({tableIssue("T", {"P"}, {{"a"}})}), "/issues/7/comments$",
       "string_errors", 0, std::nullopt,
       "Error while creating issue comment for for Issue Id T: Create a review comment for a pull request - "
       "Unprocessable Entity: Line could not be resolved: " +
           k422 + kOnComment + "\n" + summary({.failed = 1}) + incomplete},
      {"a line outside the diff, as a string", findings, "/pulls/7/comments$", "string_errors", 0,
       std::nullopt,
       "Error while creating PR review comment for Issue Id A: the issue was discovered outside the diff for "
       "this Pull Request\n" +
           createdB + summary({.posted = 1, .outside = 1})},
      {"two strings", findings, "/pulls/7/comments$", "status", 422,
       R"({"message":"Unprocessable Entity","errors":["Path could not be resolved","Body is empty"]})",
       "Error while creating PR review comment for Issue Id A: Create a review comment for a pull request - "
       "Unprocessable Entity: Path could not be resolved; Body is empty: " +
           k422 + " (POST /repos/octo/app/pulls/7/comments)\n" + createdB +
           summary({.posted = 1, .failed = 1}) + incomplete},
  };
  for (const auto& c : cases) {
    start({});
    addFailure("POST", "/pulls/7/reviews$", "string_errors");
    addFailure("POST", c.path, c.kind, c.status, c.body);
    json st = state(c.issues);
    st["commenter"]["outsideDiff"] = "log";
    auto r = run(st);
    EXPECT_EQ(r.exitCode, c.out.find(incomplete) == std::string::npos ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_TRUE(comments().empty()) << c.name;
  }
}

// A next-page link that names its page by a cursor cannot be followed: the run ends with an error naming
// the link instead of taking page 1 for all and posting duplicates.
TEST_F(QuillmarkTest, NextLinkWithoutPageNumberEndsTheRun) {
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, "c", "u"}).ok());
  addFailure("GET", "/issues/7/comments$", "link_without_page");
  auto r = run(state(json::array({tableIssue("T", {"P"}, {{"a"}})})));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            summary() + "List the issue comments of a pull request or issue - the next page link \"" +
                sim->BaseUrl() +
                "/repos/octo/app/issues/7/comments?per_page=100&after=Y3Vyc29yOnYyOpHOAAFvKg%3D%3D\" carries "
                "no page number\n");
  EXPECT_EQ(comments().size(), 120u);
}

}  // namespace
