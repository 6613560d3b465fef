// Drives the simulator over HTTP the way a GitHub client does and checks GitHub's behaviour: the
// endpoints, paging and Link headers, PATCH against POST, GraphQL paging and the mutation, the
// User-Agent and token checks, injected failures, the /api/v3 prefix and the control API.
#include "tools/github-sim/sim.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace github_sim {
namespace {

using Json = nlohmann::ordered_json;

// The JSON bodies in the review comment test spell this value out, and the conversation test
// expects its first twelve characters, so a change here has to be made there too.
constexpr const char* kSha = "c0ffee0000000000000000000000000000000001";

// The thread query exactly as Quillmark sends it; with a cursor, the paged form of the same query.
std::string ThreadsQuery(const std::string& owner, const std::string& repo, int number,
                         const std::string& after = "", bool pageInfo = false) {
  // An empty cursor leaves `after:` out altogether, which asks for the first page.
  std::string args = after.empty() ? "first: 100" : fmt::format("first: 100, after: \"{}\"", after);
  // This text goes in as an argument of the format call, so its braces are single, while those in
  // the format string itself have to be doubled.
  std::string info =
      pageInfo ? "\n\t\t\t\t\tpageInfo {\n\t\t\t\t\t\thasNextPage\n\t\t\t\t\t\tendCursor\n\t\t\t\t\t}" : "";
  return fmt::format(
      "\n\tquery {{\n\t\trepository(owner: \"{}\", name: \"{}\") {{\n\t\t\tpullRequest(number: {}) "
      "{{\n\t\t\t\t"
      "reviewThreads({}) {{\n\t\t\t\t\tnodes "
      "{{\n\t\t\t\t\t\tid\n\t\t\t\t\t\tpath\n\t\t\t\t\t\tstartLine\n\t\t\t\t\t\t"
      "isOutdated\n\t\t\t\t\t\tisResolved\n\t\t\t\t\t\tcomments(first: 10) {{\n\t\t\t\t\t\t\tnodes "
      "{{\n\t\t\t\t\t\t\t\t"
      "body\n\t\t\t\t\t\t\t}}\n\t\t\t\t\t\t}}\n\t\t\t\t\t}}{}\n\t\t\t\t}}\n\t\t\t}}\n\t\t}}\n\t}}\n\t",
      owner, repo, number, args, info);
}

// The id is used twice, as the thread to resolve and as clientMutationId, so a successful answer
// echoes the id. The text starts with blanks before the word "mutation", which the router has to
// skip when it decides whether a request is a write.
std::string ResolveMutation(const std::string& id) {
  return fmt::format(
      "\n    mutation {{\n        resolveReviewThread(input: {{\n            threadId: \"{0}\",\n            "
      "clientMutationId: \"{0}\"\n        }}) {{\n            clientMutationId\n        }}\n    }}\n\t",
      id);
}

// Dumping through Json escapes the quotes, tabs and line ends of the query, which would not be
// valid inside a JSON string as they stand.
std::string GraphqlBody(const std::string& query) { return Json{{"query", query}}.dump(); }

// Sends one request as written and returns the whole answer (for requests no client library sends).
std::string RawExchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string answer;
  // If connecting or sending fails, or only part of the request goes out, the answer stays empty
  // and the caller's checks on its text fail.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the server closes the connection, so the request has to carry "Connection:
    // close". On a kept-alive connection recv would go on waiting after the whole answer had come.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

// Gives each test a running simulator of its own, with pull request acme/widgets#7 in it and one
// authenticated client. Tests set up state through the C++ methods, which leave no trace in the
// request log, and then look at it over HTTP, or write over HTTP and look through the methods.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start comes first because the default port 0 lets the system choose one, and Client needs
    // the chosen port. The text is compared with "" so that a failure to bind shows its error.
    ASSERT_EQ(sim.Start(), "");
    api = Client();
    NewPull pull;
    pull.owner = "acme";
    pull.repo = "widgets";
    pull.number = 7;
    pull.sha = kSha;
    pull.title = "Add the widget parser";
    pull.diff = Diff{{"src/a.c", {10, 11, 12}}, {"README.md", {1}}};
    ASSERT_TRUE(sim.AddPull(pull).ok());
  }

  // A client that sends what every GitHub client sends, on one kept-alive connection.
  std::unique_ptr<httplib::Client> Client(const std::string& token = "sim-token") {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", sim.Port());
    // Keeping the connection open lets the log test expect a single connection for several
    // requests. Tests that need a second one ask for another client.
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // else each POST waits for a delayed ACK between headers and body
    c->set_default_headers({{"User-Agent", "sim-test/1.0"}, {"Authorization", "Bearer " + token}});
    return c;
  }

  httplib::Result Get(const std::string& path) { return api->Get(path.c_str()); }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return api->Post(path.c_str(), body, "application/json");
  }
  // Expects status 200 even where the test is after an error, since GraphQL reports errors in the
  // body. The checks are EXPECT because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns one. Without an answer the result is a null Json.
  Json Graphql(const std::string& query) {
    auto res = Post("/graphql", GraphqlBody(query));
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? Json::parse(res->body) : Json();
  }

  // Goes straight to the store, not over HTTP, so the comment is neither logged nor counted
  // against the secondary limits, and its author can be someone other than the token's user.
  std::int64_t AddComment(const std::string& body, const std::string& user = "octocat") {
    auto added = sim.AddIssueComment({"acme", "widgets", 7, body, user});
    EXPECT_TRUE(added.ok()) << added.error;
    return added.value;
  }

  std::string AddThread(const std::string& path, std::int64_t line, std::vector<std::string> bodies,
                        const std::string& user = "octocat") {
    NewThread t;
    t.user = user;
    t.owner = "acme";
    t.repo = "widgets";
    t.pull = 7;
    t.path = path;
    t.line = line;
    t.bodies = std::move(bodies);
    auto added = sim.AddThread(t);
    EXPECT_TRUE(added.ok()) << added.error;
    return added.value;
  }

  // Declared before the client so that it is destroyed after it. The client's kept-alive
  // connection is then closed before the simulator stops.
  Simulator sim;
  std::unique_ptr<httplib::Client> api;
};

// Looks up one pull request under several spellings of its path. "ac%6De" decodes to "acme" and is
// found. "acme%2Fwidgets" is split before it is decoded, so it stays one segment with a slash in
// it, the path has four segments instead of five, and the answer is 404. A number with a letter in
// it is not found either, rather than a bad request.
TEST_F(SimTest, PullRequestLookup) {
  static const struct {
    const char* path;
    int status;
  } kCases[] = {
      {"/repos/acme/widgets/pulls/7", 200},
      {"/repos/ac%6De/widgets/pulls/7", 200},  // escapes are decoded within a segment
      {"/repos/acme%2Fwidgets/pulls/7", 404},  // an escaped "/" never adds a segment
      {"/repos/acme/widgets/pulls/8", 404},
      {"/repos/acme/gadgets/pulls/7", 404},
      {"/repos/acme/widgets/pulls/x7", 404},
  };
  for (const auto& c : kCases) {
    auto res = Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.path;
    Json body = Json::parse(res->body);
    if (c.status == 200) {
      EXPECT_EQ(body["number"], 7);
      EXPECT_EQ(body["state"], "open");
      EXPECT_EQ(body["title"], "Add the widget parser");
      EXPECT_EQ(body["head"]["sha"], kSha);
      // The fixture names no branch, so the label is made by the simulator from the owner and the
      // number.
      EXPECT_EQ(body["head"]["label"], "acme:feature-7");
      EXPECT_TRUE(body["id"].is_number_integer());
    } else {
      EXPECT_EQ(body["message"], "Not Found") << c.path;
      EXPECT_TRUE(body.contains("documentation_url"));
    }
  }
}

// Checks the first stages of the router with hand-written requests, because httplib adds a
// User-Agent of its own when none is given. The order shows in the cases: the request without a
// User-Agent carries a good token and still gets the HTML 403. A missing token reads differently
// for REST and for GraphQL. "no scheme" sends the right token without "Bearer ", which has to fail
// too.
TEST_F(SimTest, RefusesRequestsWithoutUserAgentOrToken) {
  static const struct {
    const char* name;
    const char* start;  // request line and headers
    const char* body;
    const char* statusLine;
    const char* contentType;
    const char* text;
  } kCases[] = {
      {"no user agent", "GET /repos/acme/widgets/pulls/7 HTTP/1.1\r\nAuthorization: Bearer sim-token\r\n", "",
       "HTTP/1.1 403 Forbidden", "text/html", "make sure your request has a User-Agent header"},
      {"no token", "GET /repos/acme/widgets/pulls/7 HTTP/1.1\r\nUser-Agent: t\r\n", "",
       "HTTP/1.1 401 Unauthorized", "application/json; charset=utf-8", "\"message\":\"Bad credentials\""},
      {"wrong token",
       "GET /repos/acme/widgets/pulls/7 HTTP/1.1\r\nUser-Agent: t\r\nAuthorization: Bearer nope\r\n", "",
       "HTTP/1.1 401 Unauthorized", "application/json", "\"message\":\"Bad credentials\""},
      {"no scheme",
       "GET /repos/acme/widgets/pulls/7 HTTP/1.1\r\nUser-Agent: t\r\nAuthorization: sim-token\r\n", "",
       "HTTP/1.1 401 Unauthorized", "application/json", "Bad credentials"},
      {"graphql without token", "POST /graphql HTTP/1.1\r\nUser-Agent: t\r\nContent-Length: 2\r\n", "{}",
       "HTTP/1.1 401 Unauthorized", "application/json", "This endpoint requires you to be authenticated."},
      {"accepted",
       "GET /repos/acme/widgets/pulls/7 HTTP/1.1\r\nUser-Agent: t\r\nAuthorization: Bearer sim-token\r\n", "",
       "HTTP/1.1 200 OK", "application/json", "\"number\":7"},
  };
  for (const auto& c : kCases) {
    // Each `start` ends with a line end but not with the blank line. The host, the close header
    // and the blank line are added here, then the body. "Connection: close" is what lets
    // RawExchange finish reading.
    std::string answer = RawExchange(
        sim.Port(), fmt::format("{}Host: 127.0.0.1\r\nConnection: close\r\n\r\n{}", c.start, c.body));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << c.name;
    // Searching for the beginning of the value lets a case name the type with or without its
    // charset.
    EXPECT_NE(answer.find(fmt::format("Content-Type: {}", c.contentType)), std::string::npos) << c.name;
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.name << "\n" << answer;
  }
}

TEST_F(SimTest, CreatesReviewCommentsOnlyInsideTheDiffAtTheHead) {
  static const struct {
    const char* name;
    const char* body;
    int status;
    const char* text;  // in the answer
  } kCases[] = {
      {"inside",
       R"({"body":"b1","commit_id":"c0ffee0000000000000000000000000000000001","path":"src/a.c","line":11})",
       201, "\"pull_request_review_id\":"},
      {"several lines",
       R"({"body":"b2","commit_id":"c0ffee0000000000000000000000000000000001","path":"src/a.c","start_line":10,"line":12})",
       201, "\"start_line\":10"},
      {"line outside",
       R"({"body":"b","commit_id":"c0ffee0000000000000000000000000000000001","path":"src/a.c","line":13})",
       422,
       R"("errors":[{"resource":"PullRequestReviewComment","code":"custom","field":"pull_request_review_thread.line","message":"could not be resolved"}])"},
      {"file outside",
       R"({"body":"b","commit_id":"c0ffee0000000000000000000000000000000001","path":"src/b.c","line":11})",
       422, "pull_request_review_thread.line"},
      {"old commit", R"({"body":"b","commit_id":"0ld","path":"src/a.c","line":11})", 422,
       "\"field\":\"commit_id\""},
      {"line as text",
       R"({"body":"b","commit_id":"c0ffee0000000000000000000000000000000001","path":"src/a.c","line":"11"})",
       422, R"(For 'properties/line', \"11\" is not an integer.)"},
      {"no path", R"({"body":"b","commit_id":"c0ffee0000000000000000000000000000000001","line":11})", 422,
       R"(\"path\" wasn't supplied.)"},
      {"not JSON", "{body", 400, "Problems parsing JSON"},
  };
  for (const auto& c : kCases) {
    auto res = Post("/repos/acme/widgets/pulls/7/comments", c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_NE(res->body.find(c.text), std::string::npos) << c.name << ": " << res->body;
  }
  auto threads = sim.Threads("acme", "widgets", 7);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].path, "src/a.c");
  EXPECT_EQ(threads[0].line, 11);
  EXPECT_FALSE(threads[0].startLine.has_value());
  EXPECT_EQ(threads[0].comments.at(0).body, "b1");
  // The request names no author. The comment belongs to the token's user, whose default login is
  // "quillmark-bot".
  EXPECT_EQ(threads[0].comments.at(0).user, "quillmark-bot");
  // The first thread, made with a single line, has no start line at all, while this one keeps the
  // 10 it was given.
  EXPECT_EQ(threads[1].startLine, 10);
}

// A review is made whole or not at all: one comment GitHub cannot place refuses the whole review with
// `errors` as plain strings, and nothing is created.
TEST_F(SimTest, CreatesReviewsWholeOrNotAtAll) {
  // Builds one comment of a review in the form that the reviews endpoint takes. The default body
  // serves the cases where only the place matters.
  auto comment = [](const char* path, int line, const char* body = "b") {
    return Json{{"path", path}, {"line", line}, {"side", "RIGHT"}, {"body", body}};
  };
  // Wraps the comments in a review of the current head. The "old commit" case passes another
  // commit id instead.
  auto review = [](Json comments, const char* commit = kSha) {
    return Json{{"commit_id", commit}, {"event", "COMMENT"}, {"comments", std::move(comments)}}.dump();
  };
  static const struct {
    const char* name;
    std::string body;
    int status;
    const char* text;  // in the answer
  } kCases[] = {
      {"two comments", review({comment("src/a.c", 10, "first"), comment("README.md", 1, "second")}), 200,
       R"("state":"COMMENTED")"},
      {"one line outside", review({comment("src/a.c", 11), comment("src/a.c", 13)}), 422,
       R"("errors":["Line could not be resolved"])"},
      {"a file outside", review({comment("src/b.c", 1)}), 422, R"("errors":["Path could not be resolved"])"},
      {"old commit", review({comment("src/a.c", 11)}, "0ld"), 422,
       "Commit id is not part of the pull request"},
      {"no line", review({Json{{"path", "src/a.c"}, {"body", "b"}}}), 422, R"(\"line\" wasn't supplied.)"},
      {"not JSON", "{", 400, "Problems parsing JSON"},
  };
  for (const auto& c : kCases) {
    auto res = Post("/repos/acme/widgets/pulls/7/reviews", c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_NE(res->body.find(c.text), std::string::npos) << c.name << ": " << res->body;
  }
  auto threads = sim.Threads("acme", "widgets", 7);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].path, "src/a.c");
  EXPECT_EQ(threads[0].comments.at(0).body, "first");
  EXPECT_EQ(threads[1].comments.at(0).body, "second");
  EXPECT_EQ(threads[0].comments.at(0).user, "quillmark-bot");
  // The two comments were sent in one request, so they have to carry the same review id, and the
  // state must list that one review and no other. A review left over from a refused case would
  // make the count 2.
  EXPECT_EQ(threads[0].comments.at(0).reviewId, threads[1].comments.at(0).reviewId);
  Json reviews = sim.StateJson()["repositories"][0]["pulls"][0]["reviews"];
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0]["id"], threads[0].comments.at(0).reviewId);
  // GraphQL names the review each thread's comments came with.
  Json listed = Graphql(
      "query { repository(owner: \"acme\", name: \"widgets\") { pullRequest(number: 7) { "
      "reviewThreads(first: 10) "
      "{ nodes { comments(first: 1) { nodes { pullRequestReview { databaseId } } } } } } } }");
  for (const auto& t : listed["data"]["repository"]["pullRequest"]["reviewThreads"]["nodes"]) {
    EXPECT_EQ(t["comments"]["nodes"][0]["pullRequestReview"]["databaseId"], reviews[0]["id"]) << t;
  }
}

// The files listing shows each file of the diff with a patch whose right side is exactly the lines a
// review comment may point at; a file marked too large comes without a patch.
TEST_F(SimTest, ListsChangedFilesWithPatches) {
  NewPull pull;
  pull.owner = "acme";
  pull.repo = "widgets";
  pull.number = 8;
  pull.sha = kSha;
  // big.sql is also listed in noPatch below, so it has to appear in the answer without its patch,
  // whereas src/x.c shows how a patch is made from line numbers alone.
  pull.diff = Diff{{"big.sql", {1, 2}}, {"src/x.c", {3, 5, 6, 7, 8}}};
  pull.noPatch = {"big.sql"};
  ASSERT_TRUE(sim.AddPull(pull).ok());
  auto res = Get("/repos/acme/widgets/pulls/8/files?per_page=100");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Two files fit on one page of 100, so there is nothing to link to.
  EXPECT_FALSE(res->has_header("Link"));
  Json files = Json::parse(res->body);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["filename"], "big.sql");
  EXPECT_FALSE(files[0].contains("patch"));
  EXPECT_EQ(files[1]["filename"], "src/x.c");
  EXPECT_EQ(files[1]["status"], "modified");
  EXPECT_EQ(files[1]["patch"],
            "@@ -3,0 +3,1 @@\n+line 3\n@@ -5,2 +5,4 @@\n line 5\n+line 6\n+line 7\n line 8");
  // One added line in the first hunk and two in the second.
  EXPECT_EQ(files[1]["additions"], 3);

  // Many files come in pages, linked as the other listings are; a pull request without a diff lists none.
  Diff many;
  // The zero-padded numbers keep the names in the same order as the numbers. At 100 files a page,
  // 150 files leave 50 for page 2.
  for (int i = 0; i < 150; ++i) many[fmt::format("f{:03}.c", i)] = {1};
  ASSERT_TRUE(sim.SetHead("acme", "widgets", 8, kSha, many).ok());
  res = Get("/repos/acme/widgets/pulls/8/files?per_page=100&page=2");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body).size(), 50u);
  EXPECT_NE(res->get_header_value("Link").find("rel=\"prev\""), std::string::npos);
  NewPull plain = pull;
  plain.number = 9;
  // Takes the diff away altogether, which is not the same as giving one with no files. The listing
  // still answers 200 with an empty array in its body.
  plain.diff.reset();
  ASSERT_TRUE(sim.AddPull(plain).ok());
  res = Get("/repos/acme/widgets/pulls/9/files");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "[]");
}

// With the secondary limits on, content-creating requests over the limit are refused with 403 and a
// Retry-After; refusals count against the limit; reads are never limited.
TEST_F(SimTest, SecondaryLimitsOnContentCreation) {
  // Three writes a minute, and no limit for the hour, since zero turns that one off.
  sim.SetLimits({3, 0});
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto res = Post("/repos/acme/widgets/issues/7/comments", R"({"body":"hi"})");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  // The fourth write within the minute, after three comments: 4 > 3, so it is refused. The limit
  // is checked before the handler runs, so it makes no difference that the thread does not exist.
  auto mutation = Post("/graphql", GraphqlBody(ResolveMutation("PRRT_unknown")));
  ASSERT_TRUE(mutation);
  EXPECT_EQ(statuses, (std::vector<int>{201, 201, 201}));
  EXPECT_EQ(mutation->status, 403);
  EXPECT_NE(mutation->body.find("secondary rate limit"), std::string::npos) << mutation->body;
  int retry = std::stoi(mutation->get_header_value("Retry-After"));
  // The oldest write is a moment old, so the wait is a little under 60 s and is rounded up. The
  // range leaves room for a slow run.
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 60);
  // This is a POST as well, but its text starts with "query", so it is not counted and passes
  // although the limit is already exceeded.
  auto read = Post("/graphql", GraphqlBody(ThreadsQuery("acme", "widgets", 7)));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  ASSERT_TRUE(Get("/repos/acme/widgets/pulls/7"));
  EXPECT_EQ(sim.IssueComments("acme", "widgets", 7).size(), 3u);

  // The hour's limit counts the same way; turning the limits off forgets what was counted.
  sim.SetLimits({0, 1});
  ASSERT_EQ(Post("/repos/acme/widgets/issues/7/comments", R"({"body":"a"})")->status, 201);
  auto refused = Post("/repos/acme/widgets/issues/7/comments", R"({"body":"b"})");
  EXPECT_EQ(refused->status, 403);
  // A wait of more than a minute can only come from the hour's window, where the oldest write is
  // about 3600 s from ageing out.
  EXPECT_GT(std::stoi(refused->get_header_value("Retry-After")), 60);
  sim.SetLimits({});
  EXPECT_EQ(Post("/repos/acme/widgets/issues/7/comments", R"({"body":"c"})")->status, 201);
}

// 150 comments are enough to need five pages at the default size of 30 and two at 100. The cases
// check the number of comments, the first one on the page and the exact Link header, including
// which relations are left out: the first page has no "prev" or "first", and the last has no
// "next" or "last".
TEST_F(SimTest, ListsIssueCommentsInPagesWithLinkHeaders) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(AddComment(fmt::format("comment {}", i)));
  // The links name the repository by its numeric id and not by owner and name, so the id is read
  // from the state to build the expected URL.
  const std::int64_t repoId = sim.StateJson()["repositories"][0]["id"];
  const std::string list =
      fmt::format("http://127.0.0.1:{}/repositories/{}/issues/7/comments?", sim.Port(), repoId);

  // The size is capped at 100, but the links repeat the number that was asked for, so
  // "per_page=500" gives 100 comments and links that still say 500. Page 3 of 2 is empty, not an
  // error, and points back to page 2.
  static const struct {
    const char* query;
    std::size_t count;
    std::int64_t firstIndex;
    const char* links;  // {0}: the list URL
  } kCases[] = {
      {"", 30, 0, "<{0}page=2>; rel=\"next\", <{0}page=5>; rel=\"last\""},
      {"?per_page=30&page=2", 30, 30,
       "<{0}per_page=30&page=1>; rel=\"prev\", <{0}per_page=30&page=3>; rel=\"next\", "
       "<{0}per_page=30&page=5>; rel=\"last\", <{0}per_page=30&page=1>; rel=\"first\""},
      {"?page=5", 30, 120, "<{0}page=4>; rel=\"prev\", <{0}page=1>; rel=\"first\""},
      {"?per_page=100", 100, 0,
       "<{0}per_page=100&page=2>; rel=\"next\", <{0}per_page=100&page=2>; rel=\"last\""},
      {"?per_page=500", 100, 0,
       "<{0}per_page=500&page=2>; rel=\"next\", <{0}per_page=500&page=2>; rel=\"last\""},
      {"?per_page=100&page=3", 0, 0,
       "<{0}per_page=100&page=2>; rel=\"prev\", <{0}per_page=100&page=1>; rel=\"first\""},
  };
  for (const auto& c : kCases) {
    auto res = Get(std::string("/repos/acme/widgets/issues/7/comments") + c.query);
    ASSERT_TRUE(res && res->status == 200) << c.query;
    Json page = Json::parse(res->body);
    ASSERT_EQ(page.size(), c.count) << c.query;
    if (c.count > 0) {
      // The index is (page - 1) * size: page 2 of 30 starts at comment 30, and page 5 at comment
      // 120. The empty page has no first comment to compare.
      EXPECT_EQ(page[0]["id"], ids[static_cast<std::size_t>(c.firstIndex)]) << c.query;
    }
    // fmt checks format strings at compile time. This one comes from a table, so it has to be
    // passed through fmt::runtime.
    EXPECT_EQ(res->get_header_value("Link"), fmt::format(fmt::runtime(c.links), list)) << c.query;
  }

  // Following rel="next" from the first page reads every comment once, oldest first.
  std::vector<std::int64_t> seen;
  std::string path = "/repos/acme/widgets/issues/7/comments?per_page=100";
  // Captures the path and query after the port, since the client already knows host and port. The
  // captured path has the form "/repositories/ID/...", so this also checks that the simulator
  // serves the links it hands out.
  const RE2 next(R"re(<http://127\.0\.0\.1:\d+([^>]*)>; rel="next")re");
  for (int pages = 0; !path.empty() && pages < 10; ++pages) {
    auto res = Get(path);
    ASSERT_TRUE(res && res->status == 200) << path;
    for (const auto& c : Json::parse(res->body)) seen.push_back(c["id"]);
    // Cleared before the match, so that a page without rel="next" leaves the path empty and ends
    // the loop. The limit of ten pages stops the test if the links run in a circle.
    path.clear();
    RE2::PartialMatch(res->get_header_value("Link"), next, &path);
  }
  EXPECT_EQ(seen, ids);

  // Reset takes the fixture's pull request away too, so it is added again before a comment can be.
  sim.Reset();
  NewPull small{"acme", "widgets", 7, kSha};
  ASSERT_TRUE(sim.AddPull(small).ok());
  AddComment("only");
  auto res = Get("/repos/acme/widgets/issues/7/comments");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Link")) << "a single page has no Link header";
}

// Walks one comment through a table of requests and checks its stored body after each. Only the
// first case may change it; from then on every refusal has to leave "second" in place. POST on the
// comment's URL is 404, an id that exists is still 404 under another repository, and a JSON body
// without "body" is 422.
TEST_F(SimTest, UpdatesIssueCommentsWithPatchNotPost) {
  auto created = Post("/repos/acme/widgets/issues/7/comments", R"({"body":"first"})");
  ASSERT_TRUE(created && created->status == 201);
  std::int64_t id = Json::parse(created->body)["id"];
  EXPECT_EQ(Json::parse(created->body)["user"]["login"], "quillmark-bot");
  std::string path = fmt::format("/repos/acme/widgets/issues/comments/{}", id);

  static const struct {
    const char* method;
    const char* path;  // {0}: the comment's id
    const char* body;
    int status;
    const char* stored;  // the comment's body afterwards
  } kCases[] = {
      {"PATCH", "/repos/acme/widgets/issues/comments/{0}", R"({"body":"second"})", 200, "second"},
      {"POST", "/repos/acme/widgets/issues/comments/{0}", R"({"body":"third"})", 404, "second"},
      {"PATCH", "/repos/acme/widgets/issues/comments/1", R"({"body":"third"})", 404, "second"},
      {"PATCH", "/repos/acme/gadgets/issues/comments/{0}", R"({"body":"third"})", 404, "second"},
      {"PATCH", "/repos/acme/widgets/issues/comments/{0}", R"({"text":"third"})", 422, "second"},
  };
  for (const auto& c : kCases) {
    // Only some paths contain {0}. The case with id 1 names a comment that does not exist and
    // ignores the argument.
    std::string p = fmt::format(fmt::runtime(c.path), id);
    auto res = std::string(c.method) == "PATCH" ? api->Patch(p.c_str(), c.body, "application/json")
                                                : api->Post(p.c_str(), c.body, "application/json");
    ASSERT_TRUE(res) << c.method << " " << p;
    EXPECT_EQ(res->status, c.status) << c.method << " " << p << ": " << res->body;
    if (c.status == 404) {
      EXPECT_EQ(Json::parse(res->body)["message"], "Not Found");
    }
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(res->body)["body"], c.stored);
    }
    EXPECT_EQ(sim.IssueComments("acme", "widgets", 7).at(0).body, c.stored) << c.method << " " << p;
  }

  // GitHub limits a body to 65536 characters, not bytes.
  std::string longest;
  // "é" is one character and two bytes in UTF-8, so the text is 65536 characters in 131072 bytes.
  // It would be refused if bytes were counted. One more letter makes 65537 characters and is
  // refused.
  for (int i = 0; i < 65536; ++i) longest += "\u00e9";
  const struct {
    std::string body;
    int status;
  } sizes[] = {{longest, 200}, {longest + "x", 422}};
  for (const auto& c : sizes) {
    auto res = api->Patch(path.c_str(), Json{{"body", c.body}}.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body.size() << " bytes";
  }
  // The text that was too long has not replaced the longest one allowed.
  EXPECT_EQ(sim.IssueComments("acme", "widgets", 7).at(0).body, longest);
}

// 251 threads need three pages of at most 100. The last thread has twelve comments, more than the
// ten the query asks for, so that both levels of paging are cut somewhere.
TEST_F(SimTest, PagesReviewThreadsWithAfterAndPageInfo) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(AddThread("src/a.c", 10 + i, {fmt::format("thread {}", i)}));
  ids.push_back(AddThread("src/z.c", 1, std::vector<std::string>(12, "reply")));

  // The query without pageInfo answers only the fields asked for: the first 100 threads.
  Json first = Graphql(ThreadsQuery("acme", "widgets", 7));
  Json threads = first["data"]["repository"]["pullRequest"]["reviewThreads"];
  EXPECT_FALSE(first.contains("errors"));
  EXPECT_FALSE(threads.contains("pageInfo"));
  ASSERT_EQ(threads["nodes"].size(), 100u);
  // Compared as text, so the order of the fields counts too: they have to come as the query names
  // them. That works because ordered_json keeps the order of insertion. startLine is present as
  // null for a thread on a single line.
  EXPECT_EQ(threads["nodes"][0].dump(),
            Json({{"id", ids[0]},
                  {"path", "src/a.c"},
                  {"startLine", nullptr},
                  {"isOutdated", false},
                  {"isResolved", false},
                  {"comments", {{"nodes", Json::array({{{"body", "thread 0"}}})}}}})
                .dump());

  // Paged with after: and pageInfo, every thread once, in order.
  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  std::string after;
  for (int pages = 0; pages < 10; ++pages) {
    Json page = Graphql(ThreadsQuery("acme", "widgets", 7, after,
                                     true))["data"]["repository"]["pullRequest"]["reviewThreads"];
    sizes.push_back(page["nodes"].size());
    for (const auto& n : page["nodes"]) seen.push_back(n["id"]);
    // Leaves before the cursor is moved on, so after the loop `after` still holds the cursor that
    // led to the last page. The query further down uses it to read that page again.
    if (!page["pageInfo"]["hasNextPage"].get<bool>()) break;
    after = page["pageInfo"]["endCursor"];
  }
  EXPECT_EQ(seen, ids);
  // 100 + 100 + 51 makes the 251 threads added above.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 51}));

  // A thread's comments are cut at first: 10.
  Json last = Graphql(ThreadsQuery("acme", "widgets", 7, after, true));
  Json nodes = last["data"]["repository"]["pullRequest"]["reviewThreads"]["nodes"];
  // The last thread holds twelve comments, and the query asks for ten.
  EXPECT_EQ(nodes.back()["comments"]["nodes"].size(), 10u);
}

// Resolves one known thread, then an unknown one, then three in a single request. An unknown id is
// no HTTP error: the field is null and the error stands beside it, still with status 200, which
// Graphql expects.
TEST_F(SimTest, ResolvesReviewThreads) {
  std::string id = AddThread("src/a.c", 11, {"found it"});
  Json done = Graphql(ResolveMutation(id));
  // ResolveMutation sends the thread's id as clientMutationId, which is why the id comes back
  // here.
  EXPECT_EQ(done.dump(), Json({{"data", {{"resolveReviewThread", {{"clientMutationId", id}}}}}}).dump());
  EXPECT_TRUE(sim.Threads("acme", "widgets", 7).at(0).resolved);

  Json unknown = Graphql(ResolveMutation("PRRT_kwDOnope"));
  EXPECT_TRUE(unknown["data"]["resolveReviewThread"].is_null());
  EXPECT_EQ(unknown["errors"][0]["type"], "NOT_FOUND");
  EXPECT_EQ(unknown["errors"][0]["message"],
            "Could not resolve to a node with the global id of 'PRRT_kwDOnope'");

  // Several under aliases in one request: each resolved on its own, an unknown one failing alone.
  std::string second = AddThread("src/a.c", 12, {"and this"});
  Json batch = Graphql(
      fmt::format("mutation {{ r0: resolveReviewThread(input: {{threadId: \"{}\"}}) {{ clientMutationId }} "
                  "r1: resolveReviewThread(input: {{threadId: \"PRRT_kwDOnope\"}}) {{ clientMutationId }} "
                  "r2: resolveReviewThread(input: {{threadId: \"{}\", clientMutationId: \"x\"}}) {{ "
                  "clientMutationId }} }}",
                  id, second));
  // r0 sent no clientMutationId and gets null for it, r1 failed and is null as a whole, and r2
  // gets its "x" back. The entries keep the order of the request.
  EXPECT_EQ(batch["data"].dump(),
            R"({"r0":{"clientMutationId":null},"r1":null,"r2":{"clientMutationId":"x"}})");
  ASSERT_EQ(batch["errors"].size(), 1u);
  // The path names the alias, which is how a client finds out which of several mutations failed.
  EXPECT_EQ(batch["errors"][0]["path"].dump(), R"(["r1"])");
  // r2 comes after the failed r1 and must still have taken effect.
  EXPECT_TRUE(sim.Threads("acme", "widgets", 7).at(1).resolved);
}

// The token's user, as GraphQL's viewer and as the author of what the API creates; a bot's login has its
// "[bot]" in REST and in `viewer`, but not in GraphQL's `author { login }`. A person may have the name of a
// bot: REST tells them apart by `user.type`, GraphQL by the author's `__typename`.
TEST_F(SimTest, NamesTheTokensUser) {
  sim.SetLogin("quillmark[bot]");
  // Made over HTTP so that the token's user becomes the author. The two entries added below go
  // straight to the store under the name of a person.
  auto created = Post("/repos/acme/widgets/pulls/7/comments",
                      fmt::format(R"({{"body":"b","commit_id":"{}","path":"src/a.c","line":10}})", kSha));
  ASSERT_TRUE(created && created->status == 201);
  EXPECT_EQ(Json::parse(created->body)["user"]["login"], "quillmark[bot]");
  EXPECT_EQ(Json::parse(created->body)["user"]["type"], "Bot");
  AddThread("src/a.c", 11, {"a person named like the bot"}, "quillmark");
  AddComment("a person's comment", "quillmark");
  Json answer = Graphql(
      "query { viewer { login __typename } repository(owner: \"acme\", name: \"widgets\") { "
      "pullRequest(number: "
      "7) { reviewThreads(first: 10) { nodes { comments(first: 1) { nodes { author { login __typename } } } "
      "} "
      "} } } }");
  EXPECT_EQ(answer["data"]["viewer"].dump(), R"({"login":"quillmark[bot]","__typename":"User"})");
  Json nodes = answer["data"]["repository"]["pullRequest"]["reviewThreads"]["nodes"];
  ASSERT_EQ(nodes.size(), 2u);
  // Both authors have the login "quillmark" here, so only __typename tells the bot's thread from
  // the person's.
  EXPECT_EQ(nodes[0]["comments"]["nodes"][0]["author"].dump(), R"({"login":"quillmark","__typename":"Bot"})");
  EXPECT_EQ(nodes[1]["comments"]["nodes"][0]["author"].dump(),
            R"({"login":"quillmark","__typename":"User"})");
  auto listed = Get("/repos/acme/widgets/issues/7/comments");
  ASSERT_TRUE(listed && listed->status == 200);
  EXPECT_EQ(Json::parse(listed->body)[0]["user"]["login"], "quillmark");
  EXPECT_EQ(Json::parse(listed->body)[0]["user"]["type"], "User");
}

// A review comment is deleted with DELETE on its id: a thread's only comment takes the thread with it, a
// first comment with replies leaves the thread to them.
TEST_F(SimTest, DeletesReviewComments) {
  // One thread has a single comment, the other will have a reply from someone else. The ids are
  // read before anything is deleted, because the table uses the first one again after its comment
  // is gone.
  const std::string alone = AddThread("src/a.c", 10, {"mine"});
  const std::string replied = AddThread("src/a.c", 11, {"mine too"});
  ASSERT_TRUE(sim.ReplyToThread(replied, "a reply", "alice").ok());
  auto threads = sim.Threads("acme", "widgets", 7);
  ASSERT_EQ(threads.size(), 2u);
  const std::int64_t aloneId = threads[0].comments.at(0).id;
  const std::int64_t firstId = threads[1].comments.at(0).id;
  static const struct {
    const char* name;
    bool first;  // else the comment alone
    int status;
  } kCases[] = {
      {"a comment alone", false, 204}, {"the same again", false, 404}, {"a replied comment", true, 204}};
  for (const auto& c : kCases) {
    auto res = api->Delete(fmt::format("/repos/acme/widgets/pulls/comments/{}", c.first ? firstId : aloneId));
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  threads = sim.Threads("acme", "widgets", 7);
  ASSERT_EQ(threads.size(), 1u);
  // The thread keeps its id although the comment that opened it is gone, and the reply is now its
  // first comment.
  EXPECT_EQ(threads[0].id, replied);
  ASSERT_EQ(threads[0].comments.size(), 1u);
  EXPECT_EQ(threads[0].comments[0].body, "a reply");
  EXPECT_EQ(threads[0].comments[0].user, "alice");
}

// What a token may not do: a read-only token writes nothing, a locked conversation takes no comment, and
// what a person deleted meanwhile is gone. Each is refused as GitHub refuses it, and nothing changes.
TEST_F(SimTest, RefusesWhatTheTokenMayNotDo) {
  // Made through the store, before any restriction is set. The comment is by the token's user, so
  // the refusals below cannot be about the author.
  const std::int64_t comment = AddComment("mine", "quillmark-bot");
  const std::string thread = AddThread("src/a.c", 11, {"found it"});
  const std::string patch = fmt::format("/repos/acme/widgets/issues/comments/{}", comment);
  // "deleted meanwhile" has to stay last, since it removes the comment and the thread that the
  // other cases still need. A locked conversation refuses comments but lets the thread be
  // resolved, hence its empty error type. Creating a comment gives 201 in the last case because
  // such a request names no comment that could be deleted first.
  static const struct {
    const char* name;
    bool readOnly;
    bool locked;
    const char* rule;  // a failure kind for every request, or ""
    int create;        // the statuses of creating and of editing an issue comment
    int edit;
    const char* resolve;  // the GraphQL error type of resolving the thread, "" for none
  } kCases[] = {
      {"read-only token", true, false, "", 403, 403, "FORBIDDEN"},
      {"locked conversation", false, true, "", 403, 403, ""},
      {"deleted meanwhile", false, false, "deleted_meanwhile", 201, 404, "NOT_FOUND"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Token, lock and rules are set anew for each case, so nothing carries over from the one
    // before.
    sim.SetReadOnly(c.readOnly);
    ASSERT_TRUE(sim.LockPull("acme", "widgets", 7, c.locked).ok());
    sim.ClearFailures();
    if (*c.rule != '\0') {
      FailureRule rule;
      rule.kind = c.rule;
      // -1 keeps the rule active for all the requests of the case. With the default it would fire
      // only for the first one.
      rule.count = -1;
      ASSERT_TRUE(sim.AddFailure(rule).ok());
    }
    auto created = Post("/repos/acme/widgets/issues/7/comments", R"({"body":"new"})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, c.create) << created->body;
    auto edited = api->Patch(patch.c_str(), R"({"body":"edited"})", "application/json");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->status, c.edit) << edited->body;
    if (c.create == 403) {
      EXPECT_NE(created->body.find(c.locked ? "is locked" : "not accessible"), std::string::npos);
      // A review is refused as a review comment is.
      auto review = Post("/repos/acme/widgets/pulls/7/reviews",
                         R"({"event":"COMMENT","comments":[{"path":"src/a.c","line":11,"body":"x"}]})");
      ASSERT_TRUE(review);
      EXPECT_EQ(review->status, 403) << review->body;
    }
    Json resolved = Graphql(ResolveMutation(thread));
    std::string type = resolved.contains("errors") ? resolved["errors"][0].value("type", "") : "";
    EXPECT_EQ(type, c.resolve) << resolved.dump();
  }
  // The thread went with the last case, deleted just before the attempt to resolve it. Of the
  // comments, only the one created in that case is left, with the body "new".
  EXPECT_TRUE(sim.Threads("acme", "widgets", 7).empty());
  for (const auto& c : sim.IssueComments("acme", "widgets", 7)) EXPECT_NE(c.body, "edited");
}

// Listings that never end: a next page after every page (empty past the last, or with a made-up comment),
// and a new GraphQL cursor on every page.
TEST_F(SimTest, EndlessListings) {
  AddComment("real");
  for (const char* kind : {"endless_pages", "endless_comments"}) {
    SCOPED_TRACE(kind);
    sim.ClearFailures();
    FailureRule rule;
    rule.kind = kind;
    rule.count = -1;
    ASSERT_TRUE(sim.AddFailure(rule).ok());
    // There is one real comment, so page 41 lies far past the end. It still has to answer 200 and
    // name page 42 as the next.
    auto res = Get("/repos/acme/widgets/issues/7/comments?per_page=100&page=41");
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_NE(res->get_header_value("Link").find("per_page=100&page=42>; rel=\"next\""), std::string::npos)
        << res->get_header_value("Link");
    // Past the end, one kind gives empty pages and the other gives one made-up comment a page. A
    // client that stops at the first empty page would still be caught by the second kind.
    EXPECT_EQ(Json::parse(res->body).size(), std::string(kind) == "endless_comments" ? 1u : 0u);
    Json first = Graphql(ThreadsQuery("acme", "widgets", 7, "", true));
    Json info = first["data"]["repository"]["pullRequest"]["reviewThreads"]["pageInfo"];
    EXPECT_TRUE(info["hasNextPage"].get<bool>());
    // Sending the cursor back has to give yet another one. A repeated cursor would let a client
    // notice that it is going in circles.
    Json next = Graphql(ThreadsQuery("acme", "widgets", 7, info["endCursor"], true));
    EXPECT_NE(next["data"]["repository"]["pullRequest"]["reviewThreads"]["pageInfo"]["endCursor"],
              info["endCursor"]);
  }
}

// An answer longer than a client should take, made as it is sent, with and without a declared length.
TEST_F(SimTest, OversizedAnswers) {
  for (const char* kind : {"oversized", "oversized_chunked"}) {
    SCOPED_TRACE(kind);
    sim.ClearFailures();
    FailureRule rule;
    rule.kind = kind;
    rule.bytes = 200000;
    ASSERT_TRUE(sim.AddFailure(rule).ok());
    auto res = Get("/repos/acme/widgets/pulls/7");
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_EQ(res->body.size(), 200000u);
    // The body is {"filler":"..."}: eleven characters before the filler and two after it, so 13 of
    // the 200000 bytes are not filler. That it parses at all shows the long answer is whole JSON.
    EXPECT_EQ(Json::parse(res->body)["filler"].get<std::string>().size(), 200000u - 13);
    // The chunked kind must not declare its length, so a client finds out the size only by
    // reading.
    EXPECT_EQ(res->has_header("Content-Length"), std::string(kind) == "oversized");
  }
}

// Two kinds of mistake are told apart by whether the answer has "data". A query that is wrong in
// itself, through an unknown field, a missing argument, a bad page size or broken syntax, is
// refused as a whole and has only errors. A sound query for something that does not exist keeps
// "data" beside the error.
TEST_F(SimTest, AnswersBadQueriesWithGraphqlErrors) {
  static const struct {
    const char* query;
    bool hasData;
    const char* message;
  } kCases[] = {
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 7) { reviewThreads(first: 10) { nodes { id lines } } } } })",
       false, "Field 'lines' doesn't exist on type 'PullRequestReviewThread'"},
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 7) { reviewThreads { nodes { id } } } } })",
       false,
       "You must provide a `first` or `last` value to properly paginate the `reviewThreads` connection."},
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 7) { reviewThreads(first: 101) { nodes { id } } } } })",
       false,
       "Requesting 101 records on the `reviewThreads` connection exceeds the `first` limit of 100 records."},
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 7) { reviewThreads(first: 5, after: "bogus") { nodes { id } } } } })",
       false, "`bogus` does not appear to be a valid cursor."},
      {R"(query { repository(owner: "acme") { id } })", false,
       "Field 'repository' is missing required arguments: name"},
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 7) { reviewThreads(first: 5) { nodes } } } })",
       false, "Field must have selections"},
      {R"(query { repository(owner: "acme", name: "widgets") { )", false, "Parse error on \"end of file\""},
      {R"(query { repository(owner: "acme", name: "gadgets") { id } })", true,
       "Could not resolve to a Repository with the name 'acme/gadgets'."},
      {R"(query { repository(owner: "acme", name: "widgets") { pullRequest(number: 9) { id } } })", true,
       "Could not resolve to a PullRequest with the number of 9."},
  };
  for (const auto& c : kCases) {
    Json answer = Graphql(c.query);
    EXPECT_EQ(answer.contains("data"), c.hasData) << c.query << "\n" << answer.dump();
    ASSERT_TRUE(answer["errors"].is_array()) << c.query;
    EXPECT_NE(answer["errors"][0]["message"].get<std::string>().find(c.message), std::string::npos)
        << c.query << "\n"
        << answer.dump();
  }
}

// Runs each failure kind once against a request it suits and then repeats the request to see it
// succeed. The two comments are there so that a listing with per_page=1 has a second page to link
// to.
TEST_F(SimTest, InjectsFailures) {
  AddComment("one");
  AddComment("two");
  static const struct {
    const char* kind;
    int status;          // of the rule; 0 for the kind's default
    const char* method;  // of the request
    const char* path;
    int wantStatus;  // 0: no answer at all
    const char* contentType;
    const char* text;  // in the body or, for link_loop, in the Link header
  } kCases[] = {
      {"status", 500, "GET", "/repos/acme/widgets/pulls/7", 500, "application/json",
       "\"message\":\"Server Error\""},
      {"status", 404, "GET", "/repos/acme/widgets/pulls/7", 404, "application/json",
       "\"message\":\"Not Found\""},
      {"html", 0, "GET", "/repos/acme/widgets/pulls/7", 503, "text/html",
       "<title>Unicorn! &middot; GitHub</title>"},
      {"secondary_rate_limit_403", 0, "POST", "/repos/acme/widgets/issues/7/comments", 403,
       "application/json",
       "\"message\":\"You have exceeded a secondary rate limit and have been temporarily blocked from "
       "content "
       "creation. Please retry your request again later.\""},
      {"secondary_rate_limit_429", 0, "POST", "/repos/acme/widgets/issues/7/comments", 429,
       "application/json",
       "\"message\":\"You have exceeded a secondary rate limit. Please wait a few minutes before you try "
       "again."},
      {"graphql_errors", 0, "POST", "/graphql", 200, "application/json",
       "{\"errors\":[{\"type\":\"INTERNAL\""},
      {"graphql_forbidden", 0, "POST", "/graphql", 200, "application/json",
       "{\"data\":null,\"errors\":[{\"type\":\"FORBIDDEN\""},
      {"graphql_rate_limited", 0, "POST", "/graphql", 200, "application/json",
       "{\"errors\":[{\"type\":\"RATE_LIMITED\""},
      {"primary_rate_limit", 0, "POST", "/repos/acme/widgets/issues/7/comments", 403, "application/json",
       "\"message\":\"API rate limit exceeded for installation ID"},
      {"string_errors", 0, "POST", "/repos/acme/widgets/issues/7/comments", 422, "application/json",
       "\"errors\":[\"Line could not be resolved\"]"},
      {"truncated", 0, "GET", "/repos/acme/widgets/pulls/7", 200, "application/json", "{\"url\":"},
      {"link_loop", 0, "GET", "/repos/acme/widgets/issues/7/comments?per_page=1", 200, "application/json",
       "/repos/acme/widgets/issues/7/comments?per_page=1>; rel=\"next\""},
      {"link_without_page", 0, "GET", "/repos/acme/widgets/issues/7/comments?per_page=1", 200,
       "application/json", "/repos/acme/widgets/issues/7/comments?per_page=100&after=Y3Vyc29yOnYyOpHOAAFvKg"},
      {"drop", 0, "GET", "/repos/acme/widgets/pulls/7", 0, "", ""},
      {"answer_lost", 0, "POST", "/repos/acme/widgets/issues/7/comments", 0, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    // Removes whatever is left of the case before, so that only the rule under test can match.
    sim.ClearFailures();
    FailureRule rule;
    rule.kind = c.kind;
    rule.status = c.status;
    rule.method = c.method;
    // Matches all the paths in the table. The method narrows it further, and the count left at its
    // default makes the rule fire once.
    rule.path = "/(repos|graphql)";
    ASSERT_TRUE(sim.AddFailure(rule).ok());
    // A client of its own for each case, because some kinds end the connection without an answer.
    auto client = Client();
    std::string body = std::string(c.path) == "/graphql" ? GraphqlBody(ThreadsQuery("acme", "widgets", 7))
                                                         : R"({"body":"hi"})";
    // Counted before the request, as earlier cases have added comments of their own when their
    // request was repeated.
    const std::size_t comments = sim.IssueComments("acme", "widgets", 7).size();
    auto res =
        std::string(c.method) == "GET" ? client->Get(c.path) : client->Post(c.path, body, "application/json");
    // A lost answer: the comment is made all the same; a dropped request changes nothing.
    if (std::string(c.kind) == "answer_lost") {
      EXPECT_EQ(sim.IssueComments("acme", "widgets", 7).size(), comments + 1);
    }
    if (c.wantStatus == 0) {
      // The message reads the answer, which is there only if the check fails. gtest builds the
      // message in that case alone, so a missing answer is never dereferenced.
      EXPECT_FALSE(res) << "answered " << res->status;
    } else {
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.wantStatus);
      EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.contentType, 0), 0u);
      // The link kinds change the header and not the body, so their text is searched for there.
      std::string where =
          std::string(c.kind).rfind("link_", 0) == 0 ? res->get_header_value("Link") : res->body;
      EXPECT_NE(where.find(c.text), std::string::npos) << where;
    }
    if (std::string(c.kind) == "truncated") {
      // The declared length fits the shortened body, so at the HTTP level nothing looks wrong.
      // Only parsing the JSON shows that the end is missing.
      EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_discarded()) << "the body is cut: " << res->body;
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    }
    // The rule fires once; the same request then succeeds.
    auto again =
        std::string(c.method) == "GET" ? client->Get(c.path) : client->Post(c.path, body, "application/json");
    ASSERT_TRUE(again);
    EXPECT_LT(again->status, 300);
  }
}

// A push between a client's lookup and its write: the write is answered for the new head, and a review for
// the old commit is refused as GitHub refuses it.
TEST_F(SimTest, PushesMeanwhile) {
  FailureRule rule;
  rule.method = "POST";
  // The `$` limits the rule to posting reviews on this pull request, so the lookup after it does
  // not use the rule up.
  rule.path = "/pulls/7/reviews$";
  rule.kind = "pushed_meanwhile";
  rule.sha = "beef000000000000000000000000000000000002";
  ASSERT_TRUE(sim.AddFailure(rule).ok());
  const std::string review =
      Json{{"commit_id", kSha},
           {"event", "COMMENT"},
           {"comments", Json::array({Json{{"path", "src/a.c"}, {"line", 10}, {"body", "b"}}})}}
          .dump();
  auto refused = Post("/repos/acme/widgets/pulls/7/reviews", review);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_NE(refused->body.find("Commit id is not part of the pull request"), std::string::npos)
      << refused->body;
  // The push itself stays, though the request that set it off was refused: a client that looks
  // again finds the new head.
  EXPECT_EQ(Json::parse(Get("/repos/acme/widgets/pulls/7")->body)["head"]["sha"], rule.sha);
  EXPECT_TRUE(sim.Threads("acme", "widgets", 7).empty());
}

// "together" holds the answers of the first `count` matching requests until all of them have come, so two
// clients started at once both see the state from before either of them wrote.
TEST_F(SimTest, AnswersTogether) {
  FailureRule rule;
  rule.method = "GET";
  rule.path = "/issues/7/comments$";
  rule.kind = "together";
  rule.count = 2;
  rule.stallMs = 60000;
  ASSERT_TRUE(sim.AddFailure(rule).ok());
  // Each call opens its own connection, so that a held request does not block the next one. 99
  // stands for no answer and cannot be mistaken for the sizes 0 and 1 expected below.
  auto list = [this] {
    auto res = Client()->Get("/repos/acme/widgets/issues/7/comments");
    return res ? Json::parse(res->body).size() : std::size_t{99};
  };
  // std::launch::async forces a thread of its own. A deferred task would not send its request
  // until get() is called, and the wait below would never end.
  auto first = std::async(std::launch::async, list);
  while (sim.Requests().empty()) std::this_thread::yield();  // the first request has come
  // A wait of zero seconds only asks for the state: the request is in the log, but its answer has
  // not come out.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "held for the second";
  AddComment("written after the first listing came");
  // This is the second matching request, which completes the pair and releases both answers. It
  // sees the comment added in between. The first answer was made before that comment, so it has
  // none.
  EXPECT_EQ(list(), 1u);
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(list(), 1u) << "later requests are not held";
  // A group of one would have nobody to wait for, so such a rule is refused.
  rule.count = 1;
  EXPECT_FALSE(sim.AddFailure(rule).ok());
}

// A rule's headers replace those of the kind and the simulator's own; the primary limit names when it
// ends.
TEST_F(SimTest, RuleHeadersReplaceTheAnswersOwn) {
  // The second case writes the header's name in lower case and expects it under the usual
  // spelling, so names have to be compared without regard to case. The last case replaces one
  // rate-limit header and expects the other to keep the simulator's own value.
  static const struct {
    const char* kind;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> want;  // value "*": any number
  } kCases[] = {
      {"primary_rate_limit", {}, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "*"}}},
      {"primary_rate_limit",
       {{"x-ratelimit-reset", "1893456000"}},
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1893456000"}}},
      {"secondary_rate_limit_429", {{"Retry-After", "7"}}, {{"Retry-After", "7"}}},
      {"status",
       {{"X-RateLimit-Remaining", "0"}},
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Limit", "5000"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    sim.ClearFailures();
    FailureRule rule;
    rule.kind = c.kind;
    // Set for all kinds, also for the one named after 429: a status given in the rule wins over
    // the kind's own.
    rule.status = 403;
    rule.headers = c.headers;
    ASSERT_TRUE(sim.AddFailure(rule).ok());
    auto res = Get("/repos/acme/widgets/pulls/7");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    for (const auto& [name, value] : c.want) {
      // A header that was added beside the old one, instead of replacing it, would be counted
      // twice.
      EXPECT_EQ(res->get_header_value_count(name), 1u) << name;
      if (value == "*") {
        EXPECT_TRUE(RE2::FullMatch(res->get_header_value(name), R"(\d+)")) << name;
      } else {
        EXPECT_EQ(res->get_header_value(name), value) << name;
      }
    }
  }
}

// A stalled answer comes after its stall, or not before the simulator stops; the control API answers
// meanwhile.
TEST_F(SimTest, StallsAnswers) {
  FailureRule rule;
  rule.kind = "stall";
  rule.path = "/pulls/7$";
  // Short enough for the client to wait out, so the answer arrives late but whole.
  rule.stallMs = 200;
  ASSERT_TRUE(sim.AddFailure(rule).ok());
  auto late = Get("/repos/acme/widgets/pulls/7");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_EQ(Json::parse(late->body)["number"], 7);

  // Zero means no end: the answer is held until the simulator stops.
  rule.stallMs = 0;
  ASSERT_TRUE(sim.AddFailure(rule).ok());
  {
    // The block closes both clients at its end, so that their connections are gone before Stop is
    // called.
    auto client = Client();
    // One second. The client gives up and gets no answer, while the simulator still holds it.
    client->set_read_timeout(1, 0);
    EXPECT_FALSE(client->Get("/repos/acme/widgets/pulls/7"));
    httplib::Client control("127.0.0.1", sim.Port());
    // Asked while the first answer is still held, so holding an answer must not keep the server
    // from answering others.
    EXPECT_EQ(control.Get("/_sim/failures")->status, 200);
  }
  api.reset();  // an idle kept-alive connection would hold the server until it times out
  sim.Stop();   // returns although an answer is still held
}

// `after` matching requests pass first, then `count` of them fail, and the rest pass again. With
// after 2 and count 1 that gives 200, 200, 502, 200, 200. A count of -1 never runs out, and 0
// never fires.
TEST_F(SimTest, FailureRulesCountAndSkip) {
  static const struct {
    int after;
    int count;
    std::vector<int> statuses;
  } kCases[] = {
      {0, 1, {502, 200, 200}},
      {2, 1, {200, 200, 502, 200, 200}},
      {1, -1, {200, 502, 502, 502}},
      {0, 0, {200, 200}},
  };
  for (const auto& c : kCases) {
    sim.ClearFailures();
    FailureRule rule{"GET", "/pulls/7$", "status", 502, std::nullopt, "", c.count, c.after};
    ASSERT_TRUE(sim.AddFailure(rule).ok());
    std::vector<int> statuses;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      // Matches neither the rule's method nor its path. If such requests were counted, the
      // failures would come too early in the list below.
      ASSERT_TRUE(Post("/repos/acme/widgets/issues/7/comments", R"({"body":"not matched"})"));
      auto res = Get("/repos/acme/widgets/pulls/7");
      // 0 marks a request that got no answer, which no case expects.
      statuses.push_back(res ? res->status : 0);
    }
    EXPECT_EQ(statuses, c.statuses) << "after " << c.after << ", count " << c.count;
  }
  // An unfinished pattern and an unknown kind are both refused when the rule is added, not later
  // when a request comes.
  FailureRule bad;
  bad.path = "(";
  EXPECT_FALSE(sim.AddFailure(bad).ok());
  bad = FailureRule{};
  bad.kind = "meltdown";
  EXPECT_FALSE(sim.AddFailure(bad).ok());
}

TEST_F(SimTest, LogsRequestsAndTheConnectionsThatCarriedThem) {
  ASSERT_TRUE(Get("/repos/acme/widgets/pulls/7"));
  ASSERT_TRUE(Post("/graphql", GraphqlBody(ThreadsQuery("acme", "widgets", 7))));
  ASSERT_TRUE(Post("/repos/acme/widgets/issues/7/comments", R"({"body":"hi"})"));
  // The fixture's client keeps its connection, so three requests still count as one. Setting up
  // the pull request was no HTTP request, so it does not show in the log either.
  EXPECT_EQ(sim.Connections(), 1);
  auto log = sim.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].headers.at("Authorization"), "Bearer sim-token");
  EXPECT_EQ(log[0].headers.at("User-Agent"), "sim-test/1.0");
  EXPECT_EQ(log[1].path, "/graphql");
  EXPECT_EQ(log[2].body, R"({"body":"hi"})");
  EXPECT_EQ(log[2].status, 201);
  // The times are measured on a steady clock from the simulator's start, so they never go back.
  // Equal values are fine, as requests can fall into the same millisecond.
  EXPECT_LE(log[0].atMs, log[1].atMs);
  EXPECT_LE(log[1].atMs, log[2].atMs);

  auto other = Client();
  ASSERT_TRUE(other->Get("/repos/acme/widgets/pulls/7"));
  EXPECT_EQ(sim.Connections(), 2);
  sim.ClearRequests();
  // Both connections are still open. The number counts those that carried logged requests, so it
  // goes back to zero with the log.
  EXPECT_EQ(sim.Connections(), 0);
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SimTest, ControlApiDrivesTheState) {
  // Sends no token and only the library's default headers: control requests are taken out before
  // the router makes its checks.
  httplib::Client control("127.0.0.1", sim.Port());
  control.set_tcp_nodelay(true);
  // Returns status and parsed body. Every answer is parsed, so the refusals have to be JSON as
  // well. Status 0 stands for no answer.
  auto post = [&](const char* path, const std::string& body) {
    auto res = control.Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    return res ? std::make_pair(res->status, Json::parse(res->body)) : std::make_pair(0, Json());
  };
  // The requests build on each other, so their order counts: the second fails because the first
  // created the pull request, and the later ones add to it. A lock request without a "locked"
  // field locks, which is checked further down. "read_only" has to be a real boolean, so "yes" is
  // refused.
  static const struct {
    const char* path;
    const char* body;
    int status;
  } kSetup[] = {
      {"/_sim/pulls", R"({"owner":"o","repo":"r","number":3,"sha":"aa","diff":{"x.go":[1,"4-6"]}})", 200},
      {"/_sim/pulls", R"({"owner":"o","repo":"r","number":3,"sha":"aa"})", 400},  // exists
      {"/_sim/pulls", R"({"owner":"o","repo":"r","sha":"aa"})", 400},             // no number
      {"/_sim/pulls", R"({"owner":"o","repo":"r","number":4,"sha":"aa","diff":{"x.go":["a"]}})", 400},
      {"/_sim/head", R"({"owner":"o","repo":"r","pull":3,"sha":"bb"})", 200},
      {"/_sim/head", R"({"owner":"o","repo":"r","pull":9,"sha":"bb"})", 400},
      {"/_sim/issue-comments", R"({"owner":"o","repo":"r","pull":3,"body":"hello","user":"alice"})", 200},
      {"/_sim/threads", R"({"owner":"o","repo":"r","pull":3,"path":"x.go","line":5,"bodies":["a","b"]})",
       200},
      {"/_sim/failures", R"({"kind":"status","status":500,"path":"/pulls/3$","count":1})", 200},
      {"/_sim/failures", R"({"kind":"nope"})", 400},
      {"/_sim/lock", R"({"owner":"o","repo":"r","pull":3})", 200},
      {"/_sim/lock", R"({"owner":"o","repo":"r","pull":9})", 400},
      {"/_sim/token", R"({"token":"sim-token","login":"bot[bot]","read_only":"yes"})", 400},
      {"/_sim/token", R"({"token":"sim-token","login":"bot[bot]","read_only":true})", 200},
      {"/_sim/nothing", "{}", 404},
  };
  for (const auto& s : kSetup) EXPECT_EQ(post(s.path, s.body).first, s.status) << s.path << " " << s.body;

  Json state = Json::parse(control.Get("/_sim/state")->body);
  Json pull = state["repositories"][1]["pulls"][0];  // after the fixture's acme/widgets
  EXPECT_EQ(pull["sha"], "bb");
  // The seed was [1,"4-6"], and the range is stored as its single lines.
  EXPECT_EQ(pull["diff"]["x.go"], Json::array({1, 4, 5, 6}));
  EXPECT_EQ(pull["issue_comments"][0]["user"], "alice");
  ASSERT_EQ(pull["threads"][0]["comments"].size(), 2u);
  std::string thread = pull["threads"][0]["id"];

  EXPECT_EQ(
      post("/_sim/threads/mark", Json{{"id", thread}, {"resolved", true}, {"outdated", true}}.dump()).first,
      200);
  EXPECT_EQ(post("/_sim/threads/mark", R"({"id":"PRRT_nope","resolved":true})").first, 400);
  EXPECT_EQ(post("/_sim/threads/reply", Json{{"id", thread}, {"body", "c"}, {"user", "bob"}}.dump()).first,
            200);
  EXPECT_EQ(post("/_sim/threads/reply", R"({"id":"PRRT_nope","body":"c"})").first, 400);
  auto t = sim.Threads("o", "r", 3).at(0);
  EXPECT_TRUE(t.resolved && t.outdated);
  ASSERT_EQ(t.comments.size(), 3u);
  EXPECT_EQ(t.comments[2].user, "bob");

  // Uses up the rule, which has a count of 1, and is the first request the API log sees.
  EXPECT_EQ(api->Get("/repos/o/r/pulls/3")->status, 500);  // the rule added over HTTP
  EXPECT_EQ(api->Post("/repos/o/r/issues/3/comments", R"({"body":"x"})", "application/json")->status,
            403);  // read-only
  // The token may only read by now, but a GraphQL query is a read although it is sent by POST. The
  // login set by the same control request shows as the viewer.
  EXPECT_EQ(Graphql("query { viewer { login } }")["data"]["viewer"]["login"], "bot[bot]");
  Json requests = Json::parse(control.Get("/_sim/requests")->body);
  // The control client has its own connection, which is not counted, so only the fixture's client
  // is left.
  EXPECT_EQ(requests["connections"], 1);
  EXPECT_EQ(requests["requests"][0]["status"], 500);
  EXPECT_TRUE(sim.StateJson()["repositories"][1]["pulls"][0]["locked"].get<bool>());

  // Saved from the web editor: line ends become CRLF, once.
  std::int64_t comment = pull["issue_comments"][0]["id"];
  // The body mixes both kinds of line end. The lone "\n" becomes "\r\n", and the "\r\n" that is
  // already there must not get a second "\r".
  const std::string edit = Json{{"owner", "o"}, {"repo", "r"}, {"id", comment}, {"body", "a\nb\r\nc"}}.dump();
  EXPECT_EQ(post("/_sim/issue-comments/web-edit", edit).first, 200);
  EXPECT_EQ(sim.IssueComments("o", "r", 3).at(0).body, "a\r\nb\r\nc");
  // Without a body the stored text is saved again, and it has to come out unchanged.
  ASSERT_TRUE(sim.WebEditIssueComment("o", "r", comment).ok());
  EXPECT_EQ(sim.IssueComments("o", "r", 3).at(0).body, "a\r\nb\r\nc");
  EXPECT_EQ(post("/_sim/issue-comments/web-edit", R"({"owner":"o","repo":"r","id":1})").first, 400);

  EXPECT_EQ(post("/_sim/reset", "").first, 200);
  EXPECT_EQ(Json::parse(control.Get("/_sim/state")->body)["repositories"].size(), 0u);
}

TEST_F(SimTest, PrintsTheConversation) {
  NewThread foreign;
  foreign.owner = "acme";
  foreign.repo = "widgets";
  foreign.pull = 7;
  foreign.path = "src/a.c";
  foreign.startLine = 10;
  foreign.line = 12;
  foreign.bodies = {"Why twice?", "Fixed."};
  foreign.user = "alice";
  std::string thread = sim.AddThread(foreign).value;
  ASSERT_TRUE(sim.MarkThread(thread, true, true).ok());
  auto created = Post("/repos/acme/widgets/issues/7/comments", R"({"body":"first"})");
  ASSERT_TRUE(created);
  std::int64_t id = Json::parse(created->body)["id"];
  // Ends with a line end, which must not add an empty line to the printed text. The blanks before
  // the printed lines are the printer's, since the stored text has none.
  const std::string table =
      "#### Automated PR Comment From deps\n<!-- T-1 -->\n<!-- Comment managed by Quillmark, do not modify! "
      "-->\n"
      "Vulnerable dependencies\n| Package | Resolved |\n|---------|----------|\n| zlib | :white_check_mark: "
      "|\n";
  // The change makes the comment an edited one, which the expected heading says.
  ASSERT_TRUE(api->Patch(fmt::format("/repos/acme/widgets/issues/comments/{}", id).c_str(),
                         Json{{"body", table}}.dump(), "application/json"));

  // Read back for the comment ids, which the simulator hands out and the test cannot know
  // beforehand.
  auto threads = sim.Threads("acme", "widgets", 7);
  std::string want = fmt::format(
      "Pull request acme/widgets#7 \"Add the widget parser\" (head c0ffee000000)\n"
      "1 review thread (1 resolved, 1 outdated), 1 issue comment\n"
      "\n"
      "== review thread on src/a.c:10-12 [resolved, outdated] {}\n"
      "  -- alice (comment {})\n"
      "    Why twice?\n"
      "  -- alice (comment {})\n"
      "    Fixed.\n"
      "\n"
      "== issue comment {} by quillmark-bot (edited)\n"
      "    #### Automated PR Comment From deps\n"
      "    <!-- T-1 -->\n"
      "    <!-- Comment managed by Quillmark, do not modify! -->\n"
      "    Vulnerable dependencies\n"
      "    | Package | Resolved |\n"
      "    |---------|----------|\n"
      "    | zlib | :white_check_mark: |\n",
      thread, threads[0].comments[0].id, threads[0].comments[1].id, id);
  EXPECT_EQ(sim.Conversation("acme", "widgets", 7), want);
  httplib::Client control("127.0.0.1", sim.Port());
  auto text = control.Get("/_sim/conversation?owner=acme&repo=widgets&pull=7");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // The control API has to give the same text as the method, byte for byte.
  EXPECT_EQ(text->body, want);
}

// Builds its own simulator because the fixture's runs without the prefix. Each API has one place
// in this mode: REST under /api/v3 and GraphQL at /api/graphql. The paths of the plain mode answer
// 404, and so does GraphQL under the REST prefix, which the router treats as an unknown REST path.
TEST(SimPrefix, ServesGitHubEnterprisePaths) {
  Options options;
  options.enterprisePrefix = true;
  Simulator sim(options);
  ASSERT_EQ(sim.Start(), "");
  ASSERT_TRUE(sim.AddPull({"acme", "widgets", 7, kSha}).ok());
  ASSERT_TRUE(sim.AddIssueComment({"acme", "widgets", 7, "a"}).ok());
  // The second comment gives the listing with per_page=1 another page, without which there would
  // be no Link header to check.
  ASSERT_TRUE(sim.AddIssueComment({"acme", "widgets", 7, "b"}).ok());
  EXPECT_EQ(sim.BaseUrl(), fmt::format("http://127.0.0.1:{}/api/v3", sim.Port()));

  httplib::Client c("127.0.0.1", sim.Port());
  c.set_default_headers({{"User-Agent", "t"}, {"Authorization", "Bearer sim-token"}});
  c.set_tcp_nodelay(true);
  std::string query = GraphqlBody(ThreadsQuery("acme", "widgets", 7));
  static const struct {
    const char* method;
    const char* path;
    int status;
  } kCases[] = {
      {"GET", "/api/v3/repos/acme/widgets/pulls/7", 200},
      {"GET", "/repos/acme/widgets/pulls/7", 404},
      {"POST", "/api/graphql", 200},
      {"POST", "/api/v3/graphql", 404},
      {"POST", "/graphql", 404},
  };
  for (const auto& k : kCases) {
    auto res = std::string(k.method) == "GET" ? c.Get(k.path) : c.Post(k.path, query, "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    // An answer of 200 alone would not show that the GraphQL handler ran, since its errors come
    // with 200 too.
    if (res->status == 200 && std::string(k.method) == "POST") {
      EXPECT_TRUE(
          Json::parse(res->body)["data"]["repository"]["pullRequest"]["reviewThreads"]["nodes"].is_array());
    }
  }
  auto page = c.Get("/api/v3/repos/acme/widgets/issues/7/comments?per_page=1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->get_header_value("Link").find(
                fmt::format("<http://127.0.0.1:{}/api/v3/repositories/", sim.Port())),
            std::string::npos);
  // The URLs inside the body need the prefix as much as the links do, or a client that follows
  // them would get 404.
  EXPECT_EQ(
      Json::parse(page->body)[0]["url"].get<std::string>().rfind(sim.BaseUrl() + "/repos/acme/widgets/", 0),
      0u);
  sim.Stop();
}

}  // namespace
}  // namespace github_sim
