// quillmark when GitHub does not take what it writes or answers in ways it should not: refused and failed
// writes fail the run (at once or at its end), things deleted meanwhile are only warned about, error
// answers keep their status whatever their body, credentials and tokens never show, and answers and
// listings that do not end are cut off.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

const std::string kCreatedA = "Created review comment for Issue Id A on src/a.c:L3\n";
const std::string kCreatedT = "Created issue comment table for Issues Id T\n";
const std::string kStatus403 = "Received unexpected response status code '403 Forbidden' from Github API";
const std::string kWriteRefused =
    " - writing stopped: the token may not write on this pull request (a read-only token, as pull requests "
    "from forks get) or its conversation is locked\n";

class WritesTest : public QuillmarkTest {
 protected:
  // `out` with the API URL as BASE, the first table comment's id as CID and the first thread's id as TID
  // (as they were when remember() was called), and port numbers as N.
  std::string normalise(std::string out) const {
    RE2::GlobalReplace(&out, RE2::QuoteMeta(sim->BaseUrl()), "BASE");
    if (!commentId.empty()) RE2::GlobalReplace(&out, RE2::QuoteMeta(commentId), "CID");
    if (!threadId.empty()) RE2::GlobalReplace(&out, RE2::QuoteMeta(threadId), "TID");
    RE2::GlobalReplace(&out, R"(\bport \d+)", "port N");
    return out;
  }

  void remember() {
    commentId = comments().empty() ? "" : std::to_string(comments()[0].id);
    threadId = threads().empty() ? "" : threads()[0].id;
  }

  github_sim::FailureRule rule(const char* method, const char* path, const char* kind, int after = 0,
                               int count = 1) {
    github_sim::FailureRule r;
    r.method = method;
    r.path = path;
    r.kind = kind;
    r.after = after;
    r.count = count;
    return r;
  }

  std::string commentId, threadId;
};

const json kA = stringIssue("A", "src/a.c", 3, "x");
const json kB = stringIssue("B", "src/a.c", 4, "y");
const json kC = stringIssue("C", "src/a.c", 5, "z");
const json kT = tableIssue("T", {"P"}, {{"a"}});
const json kT2 = tableIssue("T", {"P"}, {{"b"}});  // T with another row

// A token that may not write (read-only, a locked conversation) stops writing at once; a refused resolve
// stops resolving but not posting; other failed creates and resolves let the run go on and fail at its
// end; what was deleted meanwhile is a warning.
TEST_F(WritesTest, FailedWritesAreFailures) {
  struct Case {
    const char* name;
    json first;  // the issues of a first, clean run; null for none
    std::function<void()> setup;
    json issues;
    int code;
    std::string out;
    int writes;  // create, update and resolve requests of the second run
  } cases[] = {
      {"read-only token, on a review", nullptr, [this] { sim->SetReadOnly(true); }, json::array({kA, kB}), 1,
       summary({.left = "2 findings"}) + "Error while creating PR review comment for Issue Id A: " + kReview +
           "Resource not accessible by integration: " + kStatus403 + kOnReview + kWriteRefused,
       1},
      {"locked conversation", nullptr, [this] { ASSERT_TRUE(sim->LockPull("octo", "app", 7, true).ok()); },
       json::array({kT, kA}), 1,
       summary({.left = "1 finding, 1 table comment"}) +
           "Error while creating PR review comment for Issue Id A: " + kReview +
           "Unable to create comment because issue is "
           "locked.: " +
           kStatus403 + kOnReview + kWriteRefused,
       1},
      {"read-only token, on an update", json::array({kT}), [this] { sim->SetReadOnly(true); },
       json::array({kT2}), 1,
       summary({.left = "1 table update"}) +
           "update issue comment T(CID) error: Update the issue comment body - Resource not accessible by "
           "integration: " +
           kStatus403 + kOnUpdate + kWriteRefused,
       1},
      {"a 502 and an empty reply to creates, never sent again", nullptr,
       [this] {
         auto bad = rule("POST", "/issues/7/comments$", "status");
         bad.status = 502;
         addRule(bad);
         addRule(rule("POST", "/issues/7/comments$", "drop", 1));
       },
       json::array({tableIssue("T1", {"P"}, {{"a"}}), tableIssue("T2", {"P"}, {{"b"}}),
                    tableIssue("T3", {"P"}, {{"c"}})}),
       1,
       "Error while creating issue comment for for Issue Id T1: " + kComment +
           "Server Error: Received unexpected response "
           "status code '502 Bad Gateway' from Github API" +
           kOnComment +
           "\n"
           "Error while creating issue comment for for Issue Id T2: " +
           kComment +
           "Post "
           "\"BASE/repos/octo/app/issues/7/comments\": "
           "Empty reply from server\n"
           "Created issue comment table for Issues Id T3\n" +
           summary({.posted = 1, .failed = 2}) + "the run is incomplete: 2 comments not posted\n",
       3},
      {"resolves refused (two in one request)", json::array({kA, kB}),
       [this] { addRule(rule("POST", "graphql$", "graphql_forbidden", 1, -1)); }, json::array({kT}), 1,
       kCreatedT +
           "resolve review comment TID error: GraphQL Resole Review Comments - GitHub answered with errors: "
           "Resource not accessible by integration (FORBIDDEN) (POST /graphql) - no more review threads are "
           "resolved: the "
           "token "
           "may comment but not resolve them (resolving needs more rights than commenting)\n" +
           summary({.posted = 1, .failed = 2}) + "the run is incomplete: 2 review threads not resolved\n",
       2},
      {"a table comment deleted before its update", json::array({kT}),
       [this] { addRule(rule("PATCH", "/issues/comments/", "deleted_meanwhile")); }, json::array({kT2, kA}),
       0,
       kCreatedA +
           "update issue comment T(CID) skipped, deleted meanwhile: Update the issue comment body - Not "
           "Found: Received unexpected response "
           "status code '404 Not Found' from Github API" +
           kOnUpdate + "\n" + summary({.posted = 1}),
       2},
      {"a thread deleted before it is resolved", json::array({kA}),
       [this] { addRule(rule("POST", "graphql$", "deleted_meanwhile", 1)); }, json::array(), 0,
       "resolve review comment TID skipped, deleted meanwhile: GraphQL Resole Review Comments - GitHub "
       "answered with errors: Could not resolve to a node with the global id of 'TID' (NOT_FOUND)" +
           kOnGraphql + "\n" + summary(),
       1},
      {"a resolve answered with GitHub's HTML 502 page", json::array({kA}),
       [this] {
         auto page = rule("POST", "graphql$", "html", 1);
         page.status = 502;
         addRule(page);
       },
       json::array(), 1,
       "resolve review comment TID error: GraphQL Resole Review Comments - Received unexpected response "
       "status "
       "code '502 Bad Gateway' from Github API" +
           kOnGraphql + "\n" + summary({.failed = 1}) +
           "the run is incomplete: 1 review thread not resolved\n",
       1},
  };
  for (const auto& c : cases) {
    start({});
    if (!c.first.is_null()) {
      ASSERT_EQ(run(state(c.first)).exitCode, 0) << c.name;
    }
    remember();
    c.setup();
    sim->ClearRequests();
    auto r = run(state(c.issues));
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(normalise(r.out), c.out) << c.name;
    EXPECT_EQ(writes().size(), static_cast<std::size_t>(c.writes)) << c.name;
  }
}

// An error answer that is not JSON (GitHub's HTML pages, a web host instead of the API) keeps its status:
// tokens without rights and rate limits are still told apart, and the run ends as it would on JSON.
TEST_F(WritesTest, ErrorAnswersKeepTheirStatus) {
  const std::pair<std::string, std::string> noneLeft{"X-RateLimit-Remaining", "0"};
  const std::pair<std::string, std::string> reset{"X-RateLimit-Reset", "1893456000"};  // 2030-01-01
  struct Case {
    const char* name;
    const char* path;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string out;
    json issues = json::array({kA});
    const char* method = "*";
  } cases[] = {
      {"401 page on the lookup",
       "/pulls/7$",
       401,
       {},
       "authentication failure - please check if the value configured for \"github.user.token\" is valid: "
       "Get the details of a pull request - Received unexpected response status code '401 Unauthorized' from "
       "Github API" +
           kOnLookup + "\n"},
      {"403 page on the lookup",
       "/pulls/7$",
       403,
       {},
       "authorization failure - please check if the value configured for \"github.user.token\" has "
       "appropriate "
       "permissions: Get the details of a pull request - " +
           kStatus403 + kOnLookup + "\n"},
      {"a web host's 404 page",
       "/pulls/7$",
       404,
       {},
       kLookup + "Received unexpected response status code '404 Not Found' from Github API" + kOnLookup +
           kLookupHint + "\n"},
      {"a rate limit as a page",
       "/pulls/7/reviews$",
       403,
       {noneLeft, reset},
       summary({.left = "1 finding"}) + kReview + kStatus403 + kOnReview +
           " (retry after 2030-01-01 00:00:00 UTC)\n"},
      {"502 page on a create",
       "/issues/7/comments$",
       502,
       {},
       "Error while creating issue comment for for Issue Id T: " + kComment +
           "Received unexpected response status code '502 "
           "Bad Gateway' from Github API" +
           kOnComment + "\n" + summary({.failed = 1}) + "the run is incomplete: 1 comment not posted\n",
       json::array({kT}),
       "POST"},
  };
  for (const auto& c : cases) {
    start({});
    auto page = rule(c.method, c.path, "html");
    page.status = c.status;
    page.headers = c.headers;
    addRule(page);
    auto r = run(state(c.issues));
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_TRUE(threads().empty()) << c.name;
    EXPECT_TRUE(comments().empty()) << c.name;
  }
}

// Neither the credentials of the API URL or of a proxy nor a token that no header can carry ever show. A
// URL that does not parse (a password holding "/", "#", "?" or a blank unescaped, backslashes for
// slashes) is named by its scheme and host alone, and by the key or variable it came from; such a proxy
// fails the request before anything is sent. A token no header can carry is refused before any request,
// naming the key.
TEST_F(WritesTest, NoCredentialsShown) {
  const std::string notValid = "failed to instantiate API client: Provided base URL ";
  const std::string encode = ": / ? # @ and blanks in a user name or password must be percent-encoded)\n";
  const std::string badPort = "Port number was not a decimal number between 0 and 65535";
  const std::string api = "https://api.example.invalid (scheme and host only) is not valid: ";
  const std::string viaProxy =
      kLookup + "Get \"https://api.example.invalid/repos/octo/app/pulls/7\": the proxy ";
  const std::string proxy = "http://proxy.example.invalid (scheme and host only) is not valid: ";
  struct Case {
    const char* name;
    std::string url;    // "" for the simulator's
    std::string token;  // "" for the fixture's
    std::string proxyVar, proxyValue;
    std::string out;  // its start
  } cases[] = {
      {"an API URL whose password holds a slash", "https://ci:pw-SECRET/1@api.example.invalid/", "", "", "",
       notValid + api + badPort + " (check github.api.url" + encode},
      {"... a number sign", "https://ci:pw-SECRET#1@api.example.invalid/", "", "", "",
       notValid + api + badPort + " (check github.api.url" + encode},
      {"... a question mark", "https://ci:pw-SECRET?1@api.example.invalid/", "", "", "",
       notValid + api + badPort + " (check github.api.url" + encode},
      {"... a blank", "https://ci:pw-SECRET 1@api.example.invalid/", "", "", "",
       notValid + api + "Bad password (check github.api.url" + encode},
      {"an API URL with backslashes", "https:\\\\ci:pw-SECRET@api.example.invalid\\api", "", "", "",
       notValid + api + "Unsupported number of slashes following scheme (check github.api.url" + encode},
      {"an API URL whose host cannot be found", "http://user:pw-SECRET@[::1", "", "", "",
       notValid +
           "(a value that does not parse as a URL) is not valid: Bad IPv6 address (check github.api.url" +
           encode},
      {"an API URL on which nothing listens", "http://user:pw-SECRET@127.0.0.1:1", "", "", "",
       kLookup + "Get \"http://***@127.0.0.1:1/repos/octo/app/pulls/7\": "},
      {"HTTPS_PROXY whose password holds a slash", "https://api.example.invalid", "", "HTTPS_PROXY",
       "http://ci:pw-SECRET/1@proxy.example.invalid:3128",
       viaProxy + proxy + badPort + " (check HTTPS_PROXY" + encode},
      {"https_proxy ... a number sign", "https://api.example.invalid", "", "https_proxy",
       "http://ci:pw-SECRET#1@proxy.example.invalid:3128",
       viaProxy + proxy + badPort + " (check https_proxy" + encode},
      {"ALL_PROXY ... a blank", "https://api.example.invalid", "", "ALL_PROXY",
       "http://ci:pw-SECRET 1@proxy.example.invalid:3128",
       viaProxy + proxy + "Bad password (check ALL_PROXY" + encode},
      {"HTTP_PROXY ... a question mark", "http://api.example.invalid", "", "HTTP_PROXY",
       "http://ci:pw-SECRET?1@proxy.example.invalid:3128",
       kLookup + "Get \"http://api.example.invalid/repos/octo/app/pulls/7\": the proxy " + proxy + badPort +
           " (check HTTP_PROXY" + encode},
      {"HTTPS_PROXY with backslashes", "https://api.example.invalid", "", "HTTPS_PROXY",
       "https:\\\\ci:pw-SECRET@proxy.example.invalid\\",
       viaProxy +
           "https://proxy.example.invalid (scheme and host only) is not valid: Bad hostname (check "
           "HTTPS_PROXY" +
           encode},
      {"a token ending in a line feed", "", "pw-SECRET-token\n", "", "",
       "the value configured for \"github.user.token\" holds a line feed or another control character, which "
       "no request header can carry\n"},
  };
  for (const auto& c : cases) {
    // No proxy of the machine's own takes part.
    std::vector<std::string> env{"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                 "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
    if (!c.proxyVar.empty()) env.push_back(c.proxyVar + "=" + c.proxyValue);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-new-log", "-json-log", "-debug"}}) {
      json s = state(json::array({kA}));
      if (!c.url.empty()) s["github"]["api"]["url"] = c.url;
      if (!c.token.empty()) s["github"]["user"]["token"] = c.token;
      auto r = run(s, mode, env);
      EXPECT_EQ(r.exitCode, 1) << c.name;
      if (mode.empty()) {
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
      }
      EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << c.name << "\n" << r.out;
      EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << c.name << "\n" << r.err;
    }
  }
  EXPECT_TRUE(sim->Requests().empty());
}

// An answer over 100 MB fails its call; a listing that never ends stops after 1,000 pages, and one whose
// next page brings nothing new ends there.
TEST_F(WritesTest, BoundedAnswersAndListings) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* kind;
    int code;
    std::string out;
    const char* listing;  // the path of the listing whose requests are counted
    int pages;
  } cases[] = {
      {"a declared answer over 100 MB", "GET", "/pulls/7$", "oversized", 1,
       kLookup + "Get \"BASE/repos/octo/app/pulls/7\": the answer is longer than 100 MB\n", "/pulls/7", 1},
      {"a chunked answer over 100 MB", "POST", "graphql$", "oversized_chunked", 1,
       summary() +
           "GraphQL Query Review Comments - Post \"BASE/graphql\": the answer is longer than 100 MB\n",
       "graphql", 1},
      {"comments that never end", "GET", "/issues/7/comments$", "endless_comments", 1,
       summary() + "List the issue comments of a pull request or issue - stopped after 1000 pages: the "
                   "listing does not "
                   "end\n",
       "/issues/7/comments", 1000},
      // Listed twice: after its table comment, the run looks for what two runs at once made twice.
      {"comment pages that never end", "GET", "/issues/7/comments$", "endless_pages", 0,
       kCreatedT + summary({.posted = 1}), "/issues/7/comments", 4},
      {"thread pages that never end", "POST", "graphql$", "endless_pages", 0,
       kCreatedT + summary({.posted = 1}), "graphql", 2},
  };
  for (const auto& c : cases) {
    start({});
    addForeignThread("nit");
    ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, "Thanks!", "octocat"}).ok());
    addRule(rule(c.method, c.path, c.kind, 0, -1));
    auto r = run(state(json::array({kT})));
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(normalise(r.out), c.out) << c.name;
    EXPECT_EQ(requests(c.method, c.listing), c.pages) << c.name;
  }
}

// A listing whose answers add up to more than twice the longest answer a request takes stops, naming the
// call, before anything is written. The tests' build of the program takes answers of at most 1 MB, so the
// bound is 2 MB: three pages of about 0.8 MB pass it, two do not.
TEST_F(WritesTest, ListingsStopAtTheirBound) {
  answerLimit = 1000000;
  const std::string body(7500, 'x');
  struct Case {
    const char* name;
    bool threads;  // else conversation comments
    int items;
    int code;
    std::string out;
    const char* method;
    const char* listing;
    int pages;
  } cases[] = {
      {"conversation comments", false, 300, 1,
       summary() + "List the issue comments of a pull request or issue - stopped after 3 pages: the answers "
                   "add up to "
                   "more than 2 MB\n",
       "GET", "/issues/7/comments", 3},
      {"review threads", true, 300, 1,
       summary() +
           "GraphQL Query Review Comments - stopped after 3 pages: the answers add up to more than 2 MB\n",
       "POST", "graphql", 3},
      // two pages, then three when the run looks for copies of what it posted
      {"two pages of comments", false, 200, 0, kCreatedT + summary({.posted = 1}), "GET",
       "/issues/7/comments", 5},
  };
  for (const auto& c : cases) {
    start({});
    for (int i = 0; i < c.items; ++i) {
      if (c.threads) {
        addForeignThread(body);
      } else {
        ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, body, "octocat"}).ok());
      }
    }
    auto r = run(state(json::array({kT})));
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(requests(c.method, c.listing), c.pages) << c.name;
    EXPECT_EQ(writes().size(), c.code == 0 ? 1u : 0u) << c.name;
  }
}

}  // namespace
