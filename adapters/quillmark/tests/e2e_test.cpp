// quillmark run as a program against the local GitHub simulator: the gate and required keys, posting,
// reconciling across runs, the failures that end a run or are only logged, paging, Enterprise Server
// addresses and stable table comments. These run the program itself, at GitHub's pace; the other
// black-box tests mostly run the tests' build at a short one. Faults of the connection and secrets:
// faults_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"
#include "testsupport/test_ca.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

// Runs the built program on a JSON state and judges it from outside: by exit code, by exact
// output, and by what the simulator then holds or was asked. Within a test the simulator keeps its
// threads and comments between runs, so a later run() works on what earlier ones posted and the
// order of runs is part of the test. The two headers are the text the program puts before its own
// comments. Since output is compared word for word, a reworded message has to be changed here too.
const std::string kHeaderA =
    "#### Automated PR Comment From scanner\n<!-- A -->\n<!-- Comment managed by Quillmark, do not modify! "
    "-->\n";
// The reporter stands in the visible heading and the uid in a hidden HTML comment, here "deps" and
// T, where the header above has "scanner" and A.
const std::string kHeaderT =
    "#### Automated PR Comment From deps\n<!-- T -->\n<!-- Comment managed by Quillmark, do not modify! "
    "-->\n";

// The program itself, as a pipeline runs it.
class EndToEndTest : public QuillmarkTest {
 protected:
  // gtest builds a new fixture for each test, so the pace is set before any test body runs.
  EndToEndTest() { atGitHubsPace(); }
};

// Every configuration error names its key, after the text a run has always given; none makes a request.
TEST_F(EndToEndTest, GateAndRequiredKeys) {
  // Shared by two cases. The default URL case expects its own line first and then this one, which
  // fixes the order: the API URL is settled before the pull number is looked at.
  const std::string kNoNumber =
      "The pull request number is empty, skipping create review comments (github.repository.pull.number is 0 "
      "or not set)\n";
  // Each edit is applied to a state that would otherwise run, so the expected text can be put down
  // to that edit alone. `out` is the start of the expected output, not necessarily the whole of
  // it.
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    int code;
    std::string out;
  } cases[] = {
      {"not a pull request",
       [](json& s) {
         // Replaces the whole state instead of changing a key. The GitHub keys are gone as well,
         // yet the run must end with 0, so the gate has to be decided before required keys are
         // checked.
         s = {{"environment", {{"scan", {{"pull", false}}}}}};
       },
       0,
       "The pipeline is not triggerd by MR/PR, skipping provide review comments (environment.scan.pull is "
       "not "
       "true)\n"},
      {"branch name missing", [](json& s) { s["github"]["repository"]["branch"]["name"] = ""; }, 1,
       "required resource 'github.repository.branch.name' is empty\n"},
      {"token missing", [](json& s) { s["github"]["user"].erase("token"); }, 1,
       "required resource 'github.user.token' is empty\n"},
      {"bad API URL even without a pull number",
       [](json& s) {
         // The bracket of the IPv6 host is never closed, so the URL cannot be parsed. A pull
         // number of 0 alone ends with 0, as the next case shows; exit code 1 here proves that the
         // URL is checked first.
         s["github"]["api"]["url"] = "http://[::1";
         s["github"]["repository"]["pull"]["number"] = 0;
       },
       1,
       "failed to instantiate API client: Provided base URL (a value that does not parse as a URL) is not "
       "valid: "},
      {"no pull number", [](json& s) { s["github"]["repository"]["pull"]["number"] = 0; }, 0, kNoNumber},
      {"a negative pull number", [](json& s) { s["github"]["repository"]["pull"]["number"] = -7; }, 1,
       "the value configured for \"github.repository.pull.number\" is -7, which no pull request has: give "
       "the "
       "pull request's number\n"},
      {"a scanned commit that is no commit name",
       [](json& s) { s["github"]["repository"]["pull"]["head"]["sha"] = "$CI_COMMIT_SHA"; }, 1,
       "the value configured for \"github.repository.pull.head.sha\" is \"$CI_COMMIT_SHA\", which names no "
       "commit: give the scanned commit's hexadecimal name (7 digits or more), or leave the key out\n"},
      {"a scanned commit too short to name one",
       [](json& s) { s["github"]["repository"]["pull"]["head"]["sha"] = "abc123"; }, 1,
       "the value configured for \"github.repository.pull.head.sha\" is \"abc123\", which names no commit: "
       "give the scanned commit's hexadecimal name (7 digits or more), or leave the key out\n"},
      {"a reporter no header can carry",
       [](json& s) {
         // The first reporter is acceptable and the second is not, so the message must name index
         // 1, counted from zero.
         s["commenter"]["reporters"] = {"sast", "deps-->x"};
       },
       1,
       "the reporter \"deps-->x\" of commenter.reporters[1] cannot be written into a comment header (a line "
       "break, \"<!--\" or \"-->\"), so no comment of it could be known again: give the reporter as its "
       "issues name it in \"from\"\n"},
      {"default API URL",
       [](json& s) {
         // The URL falls back to the public GitHub address, so the pull number is set to 0 to end
         // the run before a request could leave for it.
         s["github"]["api"].erase("url");
         s["github"]["repository"]["pull"]["number"] = 0;
       },
       0,
       "will use default Github API URL \"https://api.github.com\", as \"github.api.url\" is not "
       "configured\n" +
           kNoNumber},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one case's edit cannot carry over into the next.
    json s = state(json::array({stringIssue("A", "src/a.c", 3, "x")}));
    c.edit(s);
    auto r = run(s);
    EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.out << r.err;
    // Compares just the beginning, because the bad URL message goes on after its last colon with
    // text not fixed here. Output shorter than expected still fails.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
  }
  EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(EndToEndTest, FirstRunPostsAndSecondRunWritesNothing) {
  json issues =
      json::array({stringIssue("A", "src/a.c", 3, "Use of strcpy"),
                   tableIssue("T", {"Package", "Version"}, {{"left-pad", "1.0.0"}, {"lodash", "4.17.20"}})});
  auto r1 = run(state(issues));
  ASSERT_EQ(r1.exitCode, 0) << r1.out << r1.err;
  EXPECT_EQ(
      r1.out,
      "Created review comment for Issue Id A on src/a.c:L3\nCreated issue comment table for Issues Id T\n" +
          summary({.posted = 2}));
  ASSERT_EQ(threads().size(), 1u);
  EXPECT_EQ(threads()[0].comments[0].body, kHeaderA + "Use of strcpy");
  // The review comment must be tied to the scanned commit, not merely to the file and line.
  EXPECT_EQ(threads()[0].comments[0].commitId, kSha);
  ASSERT_EQ(comments().size(), 1u);
  // The program adds the "Resolved" column itself: the issue gives two headings and the table has
  // three. The grey mark stands for a row still reported.
  const std::string table = kHeaderT +
                            "Vulnerable dependencies\n\n"
                            "| Package | Version | Resolved |\n"
                            "|---------|---------|----------|\n"
                            "| left-pad | 1.0.0 | :grey_exclamation: |\n"
                            "| lodash | 4.17.20 | :grey_exclamation: |\n";
  EXPECT_EQ(comments()[0].body, table);

  EXPECT_EQ(requests("POST", "/pulls/7/reviews"), 1);

  // Nothing changed: nothing is written, and the unchanged table says so at debug level.
  sim->ClearRequests();
  auto r2 = run(state(issues), {"-new-log", "-debug"});
  ASSERT_EQ(r2.exitCode, 0) << r2.out << r2.err;
  EXPECT_NE(r2.out.find(" DEBUG: issue comment T unchanged\n"), std::string::npos) << r2.out;
  EXPECT_NE(r2.out.find(" INFO: " + summary()), std::string::npos) << r2.out;
  // Two line breaks mean two lines, the debug line and the summary, so together with the two
  // searches above nothing else can have been logged.
  EXPECT_EQ(std::count(r2.out.begin(), r2.out.end(), '\n'), 2) << r2.out;
  EXPECT_EQ(threads().size(), 1u);
  EXPECT_FALSE(threads()[0].resolved);
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_EQ(comments()[0].body, table);
  EXPECT_TRUE(writes().empty());
  // One connection carries the whole run: only writes open connections of their own.
  EXPECT_EQ(sim->Connections(), 1);
}

TEST_F(EndToEndTest, LifecycleAcrossRuns) {
  // Fetches the comments on each call, so it shows the state after the latest run. at(0) throws
  // when there is no comment, which fails the test instead of reading past the end.
  auto rowsOf = [&] { return comments().at(0).body; };
  ASSERT_EQ(run(state(json::array({tableIssue("T", {"P"}, {{"a"}, {"b"}})}))).exitCode, 0);
  // Row b gone, row c new.
  ASSERT_EQ(run(state(json::array({tableIssue("T", {"P"}, {{"a"}, {"c"}})}))).exitCode, 0);
  EXPECT_NE(
      rowsOf().find("| a | :grey_exclamation: |\n| b | :white_check_mark: |\n| c | :grey_exclamation: |\n"),
      std::string::npos)
      << rowsOf();
  // The whole issue gone.
  ASSERT_EQ(run(state(json::array())).exitCode, 0);
  // The state no longer mentions T at all, so the program has to recognise its comment from the
  // comment's own header and close every row left in it.
  EXPECT_NE(
      rowsOf().find("| a | :white_check_mark: |\n| b | :white_check_mark: |\n| c | :white_check_mark: |\n"),
      std::string::npos)
      << rowsOf();
  // Back, with b again.
  ASSERT_EQ(run(state(json::array({tableIssue("T", {"P"}, {{"b"}})}))).exitCode, 0);
  // Row b is reopened where it stood rather than added at the end, while a and c stay resolved.
  EXPECT_NE(
      rowsOf().find("| a | :white_check_mark: |\n| b | :grey_exclamation: |\n| c | :white_check_mark: |\n"),
      std::string::npos)
      << rowsOf();
  EXPECT_EQ(comments().size(), 1u);
  // Heads grew: warning, comment unchanged, nothing new.
  std::string before = rowsOf();
  // The stored table has the column P and the issue now has P and Q, so the old rows cannot be
  // compared with the new one. The run warns, leaves the comment alone and still ends with 0.
  auto r = run(state(json::array({tableIssue("T", {"P", "Q"}, {{"b", "x"}})})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "issue comment heads from T are not matched\n" + summary());
  EXPECT_EQ(rowsOf(), before);
  EXPECT_EQ(comments().size(), 1u);
}

TEST_F(EndToEndTest, ThreadsResolvedKeptOrPostedAgain) {
  json issues = json::array({stringIssue("A", "src/a.c", 3, "one"), stringIssue("B", "src/a.c", 4, "two"),
                             stringIssue("C", "src/a.c", 5, "three")});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  // Threads come back in the order they were posted: t[0] is A, t[1] is B and t[2] is C. The
  // indexes below rest on this.
  auto t = threads();
  ASSERT_EQ(t.size(), 3u);
  // A person resolves B; C's thread becomes outdated; a foreign thread and comment exist.
  ASSERT_TRUE(sim->MarkThread(t[1].id, true, std::nullopt).ok());
  // The two optional arguments are resolved and outdated; std::nullopt leaves that mark as it is.
  ASSERT_TRUE(sim->MarkThread(t[2].id, std::nullopt, true).ok());
  addForeignThread("looks good to me");
  ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, "Thanks!", "octocat"}).ok());

  // A is gone from the issues; B and C still present. The findings go out before the threads are resolved.
  auto r = run(state(json::array({issues[1], issues[2]})));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // B was resolved by hand but is still found, so it is posted anew, and its old thread needs no
  // resolving. C is posted anew because its thread is outdated, and the old one is resolved. A is
  // no longer found, so it is just resolved. That makes two posted and two resolved.
  EXPECT_EQ(r.out,
            "Created review comment for Issue Id B on src/a.c:L4\n"
            "Created review comment for Issue Id C on src/a.c:L5\n"
            "resolved review comment A\nresolved review comment C\n" +
                summary({.posted = 2, .resolved = 2}));
  t = threads();
  // Three threads from the first run, one foreign and two new ones make six. The foreign one is
  // t[3], as it was added before the second run.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_TRUE(t[0].resolved);
  EXPECT_TRUE(t[2].resolved);
  EXPECT_FALSE(t[3].resolved);  // foreign
  EXPECT_EQ(comments().at(0).body, "Thanks!");
}

TEST_F(EndToEndTest, PullRequestLookupFailures) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {401, R"({"message":"Bad credentials"})",
       "authentication failure - please check if the value configured for \"github.user.token\" is valid: "
       "Get the details of a pull request - Bad "
       "credentials: Received unexpected response status code '401 Unauthorized' from Github API (GET "
       "/repos/octo/app/pulls/7)\n"},
      {403, R"({"message":"Resource not accessible by integration"})",
       "authorization failure - please check if the value configured for \"github.user.token\" has "
       "appropriate "
       "permissions: Get the details of a pull request - Resource not accessible by integration: Received "
       "unexpected response status code '403 "
       "Forbidden' from Github API (GET /repos/octo/app/pulls/7)\n"},
      {404, R"({"message":"Not Found"})",
       kLookup + "Not Found: Received unexpected response status code '404 Not Found' from Github API" +
           kOnLookup + kLookupHint + "\n"},
  };
  for (const auto& c : cases) {
    // Drops the rule of the case before, which could otherwise still answer the same request.
    sim->ClearFailures();
    // The "$" keeps the rule to the lookup itself; longer paths such as "/pulls/7/reviews" do not
    // match.
    addFailure("GET", "/pulls/7$", "status", c.status, c.body);
    auto r = run(state(json::array({stringIssue("A", "src/a.c", 3, "x")})));
    EXPECT_EQ(r.exitCode, 1) << c.status;
    EXPECT_EQ(r.out, c.want);
  }
  EXPECT_TRUE(threads().empty());
}

TEST_F(EndToEndTest, CreateFailures) {
  // Outside the diff: a warning (with commenter.outsideDiff "log"), the next issue is still posted.
  json issues = json::array({stringIssue("OUT", "src/a.c", 99, "x"), stringIssue("IN", "src/a.c", 2, "y")});
  json st = state(issues);
  st["commenter"]["outsideDiff"] = "log";
  auto r = run(st);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Error while creating PR review comment for Issue Id OUT: the issue was discovered outside the "
            "diff for this Pull Request\nCreated review comment for Issue Id IN on src/a.c:L2\n" +
                summary({.posted = 1, .outside = 1}));

  // An ordinary failure then a success: the run goes on, then fails, counting what it did not post.
  addFailure("POST", "/issues/7/comments$", "status", 500, R"({"message":"Server Error"})");
  // Added to the same state, so OUT is warned about again while IN, posted by the first run, is
  // left as it is. The failure is used up on T1 and T2 goes through: one posted, one outside, one
  // failed.
  st["commenter"]["issues"].push_back(tableIssue("T1", {"P"}, {{"a"}}));
  st["commenter"]["issues"].push_back(tableIssue("T2", {"P"}, {{"b"}}));
  r = run(st);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(
      r.out,
      "Error while creating PR review comment for Issue Id OUT: the issue was discovered outside the diff "
      "for this Pull Request\n"
      "Error while creating issue comment for for Issue Id T1: Create a review comment for a pull request - "
      "Server Error: Received unexpected response "
      "status code '500 Internal Server Error' from Github API (POST /repos/octo/app/issues/7/comments)\n"
      "Created issue comment table for Issues Id "
      "T2\n" +
          summary({.posted = 1, .outside = 1, .failed = 1}) +
          "the run is incomplete: 1 comment not posted\n");
}

TEST_F(EndToEndTest, UnknownCommentTypeEndsTheRunBeforeListing) {
  // The valid issue A comes first, yet the expected output has no "Created" line for it: the types
  // of all issues are checked before anything is posted.
  json issues = json::array(
      {stringIssue("A", "src/a.c", 3, "x"), {{"uid", "Z"}, {"from", "odd"}, {"commentType", "image"}}});
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Unknown comment type image from odd: commenter.issues[1].commentType (uid \"Z\") must be "
            "\"string\" or \"table\"\n");
  EXPECT_EQ(requests("POST", "/graphql"), 0);
  EXPECT_EQ(requests("GET", "/issues/7/comments"), 0);
}

TEST_F(EndToEndTest, ReadsEveryPage) {
  // 130 foreign comments and 105 foreign threads come before Quillmark's own.
  for (int i = 0; i < 130; ++i)
    ASSERT_TRUE(
        sim->AddIssueComment({"octo", "app", 7, std::string("c").append(std::to_string(i)), "u"}).ok());
  // GitHub gives at most 100 entries a page, so with 105 threads and 130 comments ahead of them
  // the program's own lie beyond the first page. A second run that read one page would miss them
  // and post again, giving 107 and 132.
  for (int i = 0; i < 105; ++i) addForeignThread("nit");
  json issues = json::array({stringIssue("A", "src/a.c", 3, "x"), tableIssue("T", {"P"}, {{"a"}})});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  EXPECT_EQ(comments().size(), 131u);
  EXPECT_EQ(threads().size(), 106u);
}

TEST_F(EndToEndTest, LoopingPagesEndTheRun) {
  // More than the 100 entries a page can hold, so there is a second page for the loop to show on.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, "c", "u"}).ok());
  addFailure("GET", "/issues/7/comments$", "link_loop", 0, std::nullopt, 1, -1);
  auto r = run(state(json::array()));
  EXPECT_EQ(r.exitCode, 1);
  // With no issues the comments are still listed, since old ones may need closing. The empty
  // summary is printed before the error that ends the run.
  EXPECT_EQ(r.out,
            summary() + "List the issue comments of a pull request or issue - the pages repeat at page 2\n");
}

TEST_F(EndToEndTest, EnterpriseServerAddresses) {
  github_sim::Options opts;
  // Enterprise Server has REST under /api/v3 but GraphQL at /api/graphql, so the GraphQL address
  // cannot be had by adding to the REST base.
  opts.enterprisePrefix = true;
  start(opts);
  json issues = json::array({stringIssue("A", "src/a.c", 3, "x")});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  ASSERT_EQ(run(state(json::array())).exitCode, 0);
  // Three listings (the first run's twice, to find what two runs at once made twice) and one resolve.
  EXPECT_EQ(requests("POST", "/api/graphql"), 4);
  EXPECT_TRUE(threads().at(0).resolved);
}

TEST_F(EndToEndTest, NamesStayOnePathSegment) {
  json s = state(json::array());
  // Each part would break a path built by plain joining: "../" climbs out of /repos, "?" starts a
  // query and "#" cuts off the rest.
  s["github"]["repository"]["owner"]["name"] = "../../x?y#z";
  auto r = run(s);
  EXPECT_EQ(r.exitCode, 1);
  auto reqs = sim->Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].path.rfind("/repos/", 0), 0u) << reqs[0].path;
  EXPECT_NE(reqs[0].path.find("/app/pulls/7"), std::string::npos) << reqs[0].path;
  // An empty query shows that the "?" was escaped and stayed in the owner's name.
  EXPECT_EQ(reqs[0].query, "");
}

TEST_F(EndToEndTest, AwkwardTableCommentsStayStable) {
  // The cells hold what a Markdown table can spoil: pipes, one already escaped, outer blanks, line
  // breaks of both kinds, an empty cell, UTF-8 bytes and markup. The rows must be read back from
  // the comment as the same rows, or each run would rewrite it.
  json issues = json::array({tableIssue("T", {"Package", "Range | note"},
                                        {{"semver", "<1.2.3 || >=2.0.0 <2.1.0"},
                                         {"  padded  ", "line\nfeed"},
                                         {"already \\| escaped", "crlf\r\nend"},
                                         {"", "caf\xc3\xa9 *x_ <b>"}})});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  ASSERT_EQ(comments().size(), 1u);
  const std::string first = comments()[0].body;
  for (int i = 0; i < 2; ++i) {
    auto r = run(state(issues));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "issue comment T unchanged\n" + summary());
    ASSERT_EQ(comments().size(), 1u);
    EXPECT_EQ(comments()[0].body, first);
  }
  // A row misread from the comment would count as gone and be marked resolved, so no such mark may
  // appear while the issues stay the same.
  EXPECT_EQ(first.find(":white_check_mark:"), std::string::npos);
  // A row removed is marked resolved, and open again when it comes back.
  json fewer = issues;
  fewer[0]["commentTable"]["records"].erase(0);
  ASSERT_EQ(run(state(fewer)).exitCode, 0);
  // In the comment each pipe of the cell is written as \| so that it does not end the column.
  EXPECT_NE(comments()[0].body.find("| semver | <1.2.3 \\|\\| >=2.0.0 <2.1.0 | :white_check_mark: |"),
            std::string::npos)
      << comments()[0].body;
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  // The reopened row must return to its old place with its old text, leaving the comment identical
  // to the first.
  EXPECT_EQ(comments()[0].body, first);
}

// Behind a TLS-inspecting proxy, GitHub's certificate is signed by the company's CA: named through
// SSL_CERT_FILE it is trusted; without it the run fails with a text that says what the certificate was
// checked against and how to name another CA.
TEST_F(EndToEndTest, TrustsTheCANamedThroughSSL_CERT_FILE) {
  kit::testsupport::TestCA ca;
  github_sim::Options tls;
  tls.tlsCertFile = ca.file("srv.pem");
  tls.tlsKeyFile = ca.file("srv.key");
  start(tls);
  // Makes sure of the premise: over plain http no certificate would be checked at all.
  ASSERT_EQ(sim->BaseUrl().rfind("https://", 0), 0u);
  const json issues = json::array({stringIssue("A", "src/a.c", 3, "x")});
  const std::vector<std::string> noCA = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};

  auto untrusted = run(state(issues), {}, noCA);
  EXPECT_EQ(untrusted.exitCode, 1);
  // Just the start is compared here and the closing hint below, as the text between them comes
  // from the failed connection.
  EXPECT_EQ(untrusted.out.rfind(kLookup + "Get \"" + sim->BaseUrl() + "/repos/octo/app/pulls/7\": ", 0), 0u)
      << untrusted.out;
  EXPECT_NE(untrusted.out.find("; SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE names the CA certificates to "
                               "trust)\n"),
            std::string::npos)
      << untrusted.out;
  // A retry leaves lines on standard error, so an empty one shows that a refused certificate is
  // not treated as a passing hiccup.
  EXPECT_EQ(untrusted.err, "") << "not tried again";

  auto trusted =
      run(state(issues), {}, {"SSL_CERT_FILE=" + ca.file("ca.pem"), "SSL_CERT_DIR", "CURL_CA_BUNDLE"});
  EXPECT_EQ(trusted.exitCode, 0) << trusted.out;
  EXPECT_EQ(trusted.out, "Created review comment for Issue Id A on src/a.c:L3\n" + summary({.posted = 1}));
  // One thread in total: the untrusted run before it posted nothing.
  EXPECT_EQ(threads().size(), 1u);
}

}  // namespace
