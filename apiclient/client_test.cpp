// DoReq end to end against a local HTTP server: the request form, bodies, the decoding of answers and
// the failure texts, and retries (waits recorded by a stubbed sleep, retry lines read back from a file).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "apiclient/apiclient.h"
#include "testsupport/http_server.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

// The record that successful answers are decoded into.
struct Item {
  std::string Name;
  std::int64_t Count = 0;
};
// The names given here show up in decoding errors: a string sent for the count is reported as
// "field item.count".
inline void Describe(kit::base::Decl<Item>& d) {
  d.name("item");
  d.field("Name", &Item::Name, "name");
  d.field("Count", &Item::Count, "count");
}

// The record for the body of an error answer, passed to DoReq as the failure target.
struct Problem {
  std::string Message;
};
inline void Describe(kit::base::Decl<Problem>& d) {
  d.name("problem");
  d.field("Message", &Problem::Message, "message");
}

}  // namespace fixture
}  // namespace

namespace kit::apiclient {
using kit::testsupport::TestServer;
namespace {

using fixture::Item;
using fixture::Problem;
using namespace std::chrono_literals;

// What the server saw of one request.
struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
};

// A byte stream that cannot seek.
class OnceStream : public BodyStream {
 public:
  // Only Read is overridden; seeking is left to what BodyStream does by default, which is what
  // makes a retry with this body fail.
  explicit OnceStream(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Gives at most the bytes that are left, so `pos_` never passes the end and a drained stream
    // returns 0.
    std::size_t k = std::min(n, bytes_.size() - pos_);
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Runs a local server for each test, records every request it gets and answers through `handler`,
// which a test may replace. The clients it makes do not really sleep: their waits land in `waits`,
// and their retry lines in a temporary file.
class ClientTest : public ::testing::Test {
 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ClientTest() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        // The server handles requests on its own threads while the test reads `seen_`, so both
        // sides take the lock. The handler is copied out and called after the lock is released, so
        // a handler may take its time without blocking seen().
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
        h = handler;
      }
      h(req, res);
    };
    // One function serves every path for these five methods, so a test picks its answer by setting
    // `handler`, not by adding routes.
    srv.svr.Get(".*", serve).Post(".*", serve).Put(".*", serve).Patch(".*", serve).Delete(".*", serve);
  }
  // Closing a file made by tmpfile also deletes it.
  ~ClientTest() override { std::fclose(logFile_); }

  // A client on the local server, its base URL's path `basePath`; with a Retrier when `maxRetries` > 0.
  std::shared_ptr<APIClientImpl> client(const std::string& basePath = "", int maxRetries = 0,
                                        Duration interval = 1s) {
    // These options hold a pointer to the fixture, so a client must not be used after its test has
    // ended.
    std::vector<Option> opts = {[this](APIClient& c) {
      c.Logger = PlainLogger(fileno(logFile_));
      c.sleepFn = [this](Duration d) { waits.push_back(d); };
    }};
    // With 0 the policy that New sets by default stays in place, which lets a test check that
    // default.
    if (maxRetries > 0) {
      opts.push_back([=](APIClient& c) { c.RetryPolicy = std::make_shared<Retrier>(maxRetries, interval); });
    }
    auto c = New("Test API", srv.url(basePath), opts);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return *c;
  }

  // Returns a copy made under the lock, so a test can look through it while the server goes on
  // recording.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  // The messages of the retry lines, each checked for its time prefix.
  std::vector<std::string> retryLines() {
    // The logger was given this stream's descriptor, so both share one file offset. Rewinding
    // moves it to the start, and reading on to the end puts it back behind the last line, so later
    // log lines are appended and do not overwrite earlier ones.
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::vector<std::string> out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, logFile_)) {
      std::string msg;
      // The whole line must match, newline included, so a line longer than the buffer would arrive
      // in pieces and fail here. The captured part is the text after the date and time.
      EXPECT_TRUE(RE2::FullMatch(buf, R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n)", &msg)) << buf;
      out.push_back(msg);
    }
    return out;
  }

  // The tests of one fixture do not share this server: gtest builds a new fixture object for each
  // test, so recorded requests, waits and log lines start out empty.
  TestServer srv;
  // The answer a test gets when it sets no handler: a 200 that decodes into an Item.
  Handler handler = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"a","count":1})", "application/json");
  };
  // Grows over all clients of one test; a test that runs several cases clears it between them.
  std::vector<Duration> waits;

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::FILE* logFile_ = std::tmpfile();
};

// Checks the exact request target for a base path, a path and query parameters. Dot segments,
// double slashes and a closing slash are cleaned away: "/api/" with "repos//o/./r/../x/" gives
// "/api/repos/o/x". Escapes such as "%2E%2E" and "%2F" stay as written and are not read as dots or
// slashes, while a plain space becomes "%20". The last row has only parameters of unsupported
// kinds, so no "?" is sent either.
TEST_F(ClientTest, RequestTarget) {
  struct Case {
    const char* basePath;
    const char* path;
    std::map<std::string, nlohmann::json> query;
    const char* want;
  } cases[] = {
      {"", "/repos/o/r/pulls/1", {}, "/repos/o/r/pulls/1"},
      {"/api", "/repos/o/r/pulls/1", {}, "/api/repos/o/r/pulls/1"},
      {"/api/", "repos//o/./r/../x/", {}, "/api/repos/o/x"},
      {"", "/repos/o/", {}, "/repos/o"},
      {"/api/v3", "../graphql", {}, "/api/graphql"},
      {"", "/repos/%2E%2E/a%2Fb c", {}, "/repos/%2E%2E/a%2Fb%20c"},
      {"", "/x?b=2&a=1", {}, "/x?b=2&a=1"},
      {"", "/x?b=2&a=1", {{"c", "3"}}, "/x?a=1&b=2&c=3"},
      {"", "/x?a=2", {{"a", "1"}}, "/x?a=2&a=1"},
      {"",
       "/x",
       {{"n", 5}, {"s", "a b&c"}, {"l", {"y", "x"}}, {"e", nlohmann::json::array()}},
       "/x?l=y&l=x&s=a+b%26c"},
      {"", "/x", {{"mixed", {"a", 1}}, {"flag", true}}, "/x"},
  };
  for (const auto& c : cases) {
    // The base path belongs to the client, so each row makes a new one on the same server.
    RequestMeta meta;
    meta.Method = "GET";
    meta.Path = c.path;
    meta.QueryParams = c.query;
    Item got;
    Reply r = client(c.basePath)->DoReq(meta, &got, nullptr);
    ASSERT_TRUE(r.err.ok()) << c.path << ": " << r.err.text();
    // The newest entry is this row's request, since DoReq returns only after the server has
    // recorded and answered it.
    EXPECT_EQ(seen().back().target, c.want) << c.basePath << " + " << c.path;
  }
}

// Checks what reaches the server for a JSON request with caller-supplied headers, then for one
// with neither body nor media type.
TEST_F(ClientTest, HeadersAndBody) {
  RequestMeta meta;
  meta.Method = "POST";
  meta.Path = "/items";
  meta.MediaType = "application/json";
  meta.AcceptContentTypes = {"application/vnd.github+json", "text/plain"};
  meta.Headers = {{"x-github-api-version", "2022-11-28"}, {"authorization", "Bearer t0ken"}};
  meta.BodyContent = nlohmann::json{{"body", "<a & b>"}, {"line", 3}, {"commit_id", "c1"}};
  Item got;
  Reply r = client()->DoReq(meta, &got, nullptr);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  Seen s = seen().back();
  EXPECT_EQ(s.body, "{\"body\":\"\\u003ca \\u0026 b\\u003e\",\"commit_id\":\"c1\",\"line\":3}\n");
  // Gives the value at index `i` of a header that may occur several times, or an empty string when
  // there is none.
  auto header = [&](const char* name, std::size_t i = 0) {
    return std::string(httplib::detail::get_header_value(s.headers, name, i, ""));
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  // Each Accept entry is sent as a header line of its own, in the order given, not joined with
  // commas.
  EXPECT_EQ(s.headers.count("Accept"), 2u);
  EXPECT_EQ(header("Accept", 0), "application/vnd.github+json");
  EXPECT_EQ(header("Accept", 1), "text/plain");
  // The name was given in lower case above; header names are compared without regard to case.
  EXPECT_EQ(header("X-Github-Api-Version"), "2022-11-28");
  EXPECT_EQ(header("Authorization"), "Bearer t0ken");
  // The encoded body's size is known before sending, so it is declared and chunked transfer is not
  // needed.
  EXPECT_EQ(header("Content-Length"), std::to_string(s.body.size()));
  EXPECT_EQ(s.headers.count("Transfer-Encoding"), 0u);
  EXPECT_EQ(header("User-Agent"), std::string("apiclient_test/") + KIT_VERSION);
  EXPECT_EQ(s.headers.count("Expect"), 0u);

  // Without Accept entries or a media type, libcurl's own Accept and Content-Type are not sent.
  RequestMeta bare;
  bare.Method = "DELETE";
  bare.Path = "/items/1";
  ASSERT_TRUE(client()->DoReq(bare, &got, nullptr).err.ok());
  s = seen().back();
  EXPECT_EQ(s.method, "DELETE");
  EXPECT_EQ(s.headers.count("Accept"), 0u);
  EXPECT_EQ(s.headers.count("Content-Type"), 0u);
}

// Checks which media types have an encoder and what each one writes. Parameters such as a charset
// do not matter for the choice, but letter case does, and a vendor type ending in "+json" has no
// encoder, although the answers to such a type are decoded. In the form encoding, keys are sorted,
// a space becomes '+', and "1&2=3" becomes "1%262%3D3".
TEST_F(ClientTest, Encoders) {
  // The description set in the request opens every encoding error.
  const std::string encErr = "Post an item - error encoding data for request: ";
  struct Case {
    const char* mediaType;
    nlohmann::json body;
    const char* wantBody;  // on the wire, or nullptr when the request fails
    std::string wantErr;
  } cases[] = {
      // clang-format off
      {"application/json; charset=utf-8", {{"b", 1}, {"a", nullptr}}, "{\"a\":null,\"b\":1}\n", ""},
      {"application/x-www-form-urlencoded", {{"b", "x y"}, {"a", "1&2=3"}}, "a=1%262%3D3&b=x+y", ""},
      {"application/vnd.github+json", {{"a", "b"}}, nullptr,
       encErr + "Encoder not found for media type application/vnd.github+json"},
      {"Application/JSON", {{"a", "b"}}, nullptr, encErr + "Encoder not found for media type Application/JSON"},
      {"application/json", {{"a", std::nan("")}}, nullptr,
       encErr + "Error encoding data for request: json: unsupported value: NaN"},
      {"application/x-www-form-urlencoded", {{"a", 1}}, nullptr,
       encErr + "Error encoding data for request: serviceapi: xWwwFormUrlEncode: value to encode must be map from "
                "string to string"},
      // clang-format on
  };
  for (const auto& c : cases) {
    // Requests add up over the rows, so a row that must send nothing is checked against the count
    // taken before it.
    std::size_t before = seen().size();
    RequestMeta meta;
    meta.Description = "Post an item";
    meta.Method = "POST";
    meta.Path = "/items";
    meta.MediaType = c.mediaType;
    meta.BodyContent = c.body;
    Item got;
    Reply r = client()->DoReq(meta, &got, nullptr);
    if (!c.wantBody) {
      EXPECT_EQ(r.err.text(), c.wantErr) << c.mediaType;
      // The request failed before it was sent, so there can be no answer to return.
      EXPECT_FALSE(r.resp);
      EXPECT_EQ(seen().size(), before) << c.mediaType << ": nothing may be sent";
      continue;
    }
    ASSERT_TRUE(r.err.ok()) << c.mediaType << ": " << r.err.text();
    EXPECT_EQ(seen().back().body, c.wantBody) << c.mediaType;
    // The media type is sent exactly as given, with its parameters.
    EXPECT_EQ(std::string(httplib::detail::get_header_value(seen().back().headers, "Content-Type", 0, "")),
              c.mediaType);
  }
}

// GCC 12 at -O2 and above warns falsely (-Wmaybe-uninitialized) that the strings of `wantItem` in the
// table below may be destroyed uninitialized: every case gives every field (a known GCC 12 bug in its
// inlined std::string code); every other warning stays on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(ClientTest, Answers) {
  using enum base::ErrorCode;
  // Whether the answer carries a Content-Length. Without one it is sent in chunks, and the client
  // cannot tell beforehand that a body is empty.
  enum Length { kDeclared, kUndeclared };
  // One answer of the server and all that DoReq must make of it. An empty `wantErr` means success.
  // `wantResp` is false just where a success answer could not be decoded; an error status keeps
  // its answer even when its body is HTML or cut JSON. Fields the record does not know are
  // ignored, and of two JSON values in one body only the first is read.
  struct Case {
    const char* name;
    int status;
    const char* contentType;  // nullptr: no Content-Type header
    std::string body;
    Length length;
    bool withResult;
    std::string wantErr;
    bool wantResp;
    Item wantItem;
    std::string wantMessage;  // of the failure record
    base::ErrorCode wantCode;
  } cases[] = {
      // clang-format off
      {"json with parameters", 200, "application/json; charset=utf-8", R"({"name":"a","count":2,"x":[1]})",
       kDeclared, true, "", true, {"a", 2}, "", kOk},
      {"vendor json", 201, "application/vnd.github+json", R"({"name":"b"}   {"name":"c"})", kDeclared, true, "",
       true, {"b", 0}, "", kOk},
      {"204 without result", 204, "application/json", "", kDeclared, false, "", true, {}, "", kOk},
      {"declared length 0", 200, "application/json", "", kDeclared, true, "", true, {}, "", kOk},
      {"zip is not decoded", 200, "application/zip", "PK\x03\x04", kDeclared, true, "", true, {}, "", kOk},
      {"octet-stream is not decoded", 200, "application/octet-stream", "{", kDeclared, true, "", true, {}, "",
       kOk},
      {"no result", 200, "application/json", "{}", kDeclared, false,
       "The result argument must be a pointer to an interface", true, {}, "", kInvalid},
      {"no Content-Type", 200, nullptr, R"({"name":"a"})", kDeclared, true,
       "Error parsing Content-Type header in response: mime: no media type", true, {}, "", kInvalid},
      {"malformed Content-Type", 200, "application/", R"({"name":"a"})", kDeclared, true,
       "Error parsing Content-Type header in response: mime: expected token after slash", true, {}, "",
       kInvalid},
      {"404 with json failure body", 404, "application/json", R"({"message":"Not Found"})", kDeclared, true,
       "Received unexpected response status code '404 Not Found' from Test API", true, {}, "Not Found",
       kNotFound},
      {"403 without body", 403, "application/json", "", kDeclared, true,
       "Received unexpected response status code '403 Forbidden' from Test API", true, {}, "", kPermission},
      // An error answer keeps its status whatever its body.
      {"502 with html", 502, "text/html", "<html>bad gateway</html>", kDeclared, true,
       "Received unexpected response status code '502 Bad Gateway' from Test API", true, {}, "",
       kUnavailable},
      {"500 with cut json", 500, "application/json", R"({"message":)", kUndeclared, true,
       "Received unexpected response status code '500 Internal Server Error' from Test API", true, {}, "",
       kUnavailable},
      {"401 without Content-Type", 401, nullptr, "denied", kDeclared, true,
       "Received unexpected response status code '401 Unauthorized' from Test API", true, {}, "",
       kAuthentication},
      {"200 with html", 200, "text/html", "<html>sign in</html>", kDeclared, true,
       "Get an item - error decoding data for response: Decoder not found for response content type text/html",
       false, {}, "", kDecode},
      {"undeclared empty body", 200, "application/json", "", kUndeclared, true,
       "Get an item - error decoding data for response: json: parse error at line 1, column 1: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal",
       false, {}, "", kDecode},
      {"truncated json", 200, "application/json", R"({"name":)", kUndeclared, true,
       "Get an item - error decoding data for response: json: parse error at line 1, column 9: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal",
       false, {}, "", kDecode},
      {"kind mismatch", 200, "application/json", R"({"count":"2"})", kDeclared, true,
       "Get an item - error decoding data for response: json: cannot unmarshal string into field item.count of "
       "type int64",
       false, {}, "", kDecode},
      {"text into a record", 200, "text/plain", "hello", kDeclared, true,
       "Get an item - error decoding data for response: The result argument must be a pointer to an interface",
       false, {}, "", kDecode},
      // clang-format on
  };
  for (const auto& c : cases) {
    // The handler refers to the row itself; this holds because the request is over before the loop
    // moves on.
    handler = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.length == kUndeclared) {
        // Rows with an undeclared length need a content type, since it is passed on without a null
        // check here.
        res.set_chunked_content_provider(c.contentType, [&c](std::size_t, httplib::DataSink& sink) {
          if (!c.body.empty()) sink.write(c.body.data(), c.body.size());
          // Marks the end of the chunked body; for an empty body this is all that happens.
          sink.done();
          return true;
        });
        return;
      }
      // Set directly rather than through set_content, which would also set a content type.
      res.body = c.body;
      // The server adds text/plain to a body without a type; an empty value reads as no type at all.
      res.set_header("Content-Type", c.contentType ? c.contentType : "");
    };
    RequestMeta meta;
    meta.Description = "Get an item";
    meta.Method = "GET";
    meta.Path = "/items/1";
    // Both records are new for each row, so the checks below also catch a value written to the
    // wrong one: a 404 body must fill `failure` and leave `got` untouched.
    Item got;
    Problem failure;
    // A null pointer counts as an absent result, which only the 204 answer accepts; the 200
    // without a result must give an error.
    Reply r = client()->DoReq(meta, c.withResult ? &got : nullptr, &failure);
    EXPECT_EQ(r.err.text(), c.wantErr) << c.name;
    EXPECT_EQ(r.err.code(), c.wantCode) << c.name;
    // Stops the test on a mismatch, because the checks below depend on whether there is an answer.
    ASSERT_EQ(r.resp.has_value(), c.wantResp) << c.name;
    if (r.resp) {
      EXPECT_EQ(r.resp->StatusCode, c.status) << c.name;
      EXPECT_EQ(r.resp->Body, c.body) << c.name << ": the body stays with the answer";
    }
    EXPECT_EQ(got.Name, c.wantItem.Name) << c.name;
    EXPECT_EQ(got.Count, c.wantItem.Count) << c.name;
    EXPECT_EQ(failure.Message, c.wantMessage) << c.name;
  }
}
#pragma GCC diagnostic pop

// Checks targets other than records: a text answer fills a string or a JSON value, and a JSON
// answer fills a JSON value up to the end of its first value, so the word "trailing" is ignored.
TEST_F(ClientTest, TextAndAnyTargets) {
  handler = [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/text") res.set_content("plain words", "text/plain; charset=utf-8");
    if (req.path == "/json") res.set_content(R"({"a":[1,"x"]} trailing)", "application/json");
  };
  RequestMeta meta;
  // No method is set, so these requests go out as GET.
  meta.Path = "/text";
  std::string text;
  ASSERT_TRUE(client()->DoReq(meta, &text, nullptr).err.ok());
  EXPECT_EQ(text, "plain words");
  nlohmann::json any;
  ASSERT_TRUE(client()->DoReq(meta, &any, nullptr).err.ok());
  // Plain text put into a JSON value becomes a JSON string; it is not parsed.
  EXPECT_EQ(any, "plain words");
  meta.Path = "/json";
  ASSERT_TRUE(client()->DoReq(meta, &any, nullptr).err.ok());
  EXPECT_EQ(any, nlohmann::json::parse(R"({"a":[1,"x"]})"));
}

// Checks which statuses are retried and how long the waits are. Starting from 1s each wait
// doubles, so three retries wait 1s, 2s and 4s and make four requests. 501 and 404 are not
// retried, whatever the number of retries allowed.
TEST_F(ClientTest, Retries) {
  struct Case {
    const char* name;
    int status;
    int maxRetries;
    std::size_t wantAsked;
    std::vector<Duration> wantWaits;
  } cases[] = {
      // clang-format off
      {"defaults: one attempt", 503, 0, 1, {}},
      {"503 retried with doubling waits", 503, 3, 4, {1s, 2s, 4s}},
      {"500 retried", 500, 1, 2, {1s}},
      {"501 is final", 501, 3, 1, {}},
      {"404 is final", 404, 3, 1, {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    handler = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content("{}", "application/json");
    };
    // Waits are cleared for each row, while requests and log lines keep adding up, so for those
    // the counts before the row are taken.
    waits.clear();
    std::size_t before = seen().size();
    std::size_t linesBefore = retryLines().size();
    RequestMeta meta;
    meta.Path = "/flaky";
    Item got;
    Problem failure;
    Reply r = client("", c.maxRetries)->DoReq(meta, &got, &failure);
    EXPECT_EQ(seen().size() - before, c.wantAsked) << c.name;
    EXPECT_EQ(waits, c.wantWaits) << c.name;
    // When the retries run out, the last answer is still returned along with its status error.
    ASSERT_TRUE(r.resp) << c.name;
    EXPECT_EQ(r.resp->StatusCode, c.status) << c.name;
    EXPECT_EQ(r.err.text(),
              fmt::format("Received unexpected response status code '{}' from Test API", r.resp->Status));
    std::vector<std::string> lines = retryLines();
    // Drops the lines of earlier rows, since retryLines reads the file from its start each time.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    std::vector<std::string> want;
    // Each wait is announced by two lines; a row without waits must log nothing.
    for (auto w : c.wantWaits) {
      want.push_back("Request to Test API service failed");
      want.push_back("Retrying request in " + FormatDuration(w));
    }
    EXPECT_EQ(lines, want) << c.name;
  }
}

// Checks that an encoded body is rewound between attempts: all three requests must carry the full
// body, not only the first.
TEST_F(ClientTest, RetrySendsTheBodyAgain) {
  int calls = 0;
  handler = [&calls](const httplib::Request&, httplib::Response& res) {
    // The first two calls get 503 and the third gets 201, so only two of the five allowed retries
    // are used.
    res.status = ++calls < 3 ? 503 : 201;
    res.set_content(R"({"name":"made"})", "application/json");
  };
  RequestMeta meta;
  meta.Method = "POST";
  meta.Path = "/items";
  meta.MediaType = "application/json";
  meta.BodyContent = nlohmann::json{{"name", "x"}};
  Item got;
  Reply r = client("", 5, 500ms)->DoReq(meta, &got, nullptr);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(got.Name, "made");
  // The doubling starts from the interval given to the client: 500ms, then 1s.
  EXPECT_EQ(waits, (std::vector<Duration>{500ms, 1s}));
  auto all = seen();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& s : all) EXPECT_EQ(s.body, "{\"name\":\"x\"}\n");
  EXPECT_EQ(retryLines(),
            (std::vector<std::string>{"Request to Test API service failed", "Retrying request in 500ms",
                                      "Request to Test API service failed", "Retrying request in 1s"}));
}

// A raw stream that cannot seek is sent once; the 503 then asks for a retry, which the rewind
// refuses.
TEST_F(ClientTest, UnseekableBodyCannotBeRetried) {
  handler = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
  RequestMeta meta;
  meta.Method = "PUT";
  meta.Path = "/upload";
  meta.BodyContent = std::make_shared<OnceStream>("raw bytes");
  meta.DisableEncoding = true;
  Item got;
  Reply r = client("", 3)->DoReq(meta, &got, nullptr);
  EXPECT_EQ(r.err.text(), "Request body must be seekable in order for request to be retryable");
  // The 503 answer is not returned: the failed rewind replaces it.
  EXPECT_FALSE(r.resp);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body, "raw bytes");
  // The wait comes before the rewind, so one is recorded although no second request follows.
  EXPECT_EQ(waits, std::vector<Duration>{1s});
}

// Checks a request that gets no answer at all: it is retried like a 503, and its error names the
// method and URL.
TEST_F(ClientTest, TransportErrors) {
  // Nothing listens on port 1 of the loopback address.
  auto c = New("Test API", "http://127.0.0.1:1/api", {[this](APIClient& c) {
                 c.RetryPolicy = std::make_shared<Retrier>(2, 1s);
                 c.sleepFn = [this](Duration d) { waits.push_back(d); };
                 // Descriptor -1 is no open file, so this client's retry lines are not written
                 // anywhere.
                 c.Logger = PlainLogger(-1);
               }});
  ASSERT_TRUE(c.ok());
  RequestMeta meta;
  meta.Path = "/x";
  meta.Headers = {{"Authorization", "Bearer secret-token"}};
  Item got;
  Reply r = (*c)->DoReq(meta, &got, nullptr);
  EXPECT_FALSE(r.resp);
  // Only the beginning is compared, because the reason after it comes from the transport. The
  // method appears as "Get", and the URL in quotes.
  EXPECT_TRUE(r.err.text().rfind("Get \"http://127.0.0.1:1/api/x\": ", 0) == 0) << r.err.text();
  // Header values must not turn up in error texts, which callers may log or show.
  EXPECT_EQ(r.err.text().find("secret-token"), std::string::npos) << r.err.text();
  EXPECT_EQ(r.err.code(), base::ErrorCode::kUnavailable) << r.err.text();
  // Two retries allowed, so two waits, 1s and then 2s, before the error is returned.
  EXPECT_EQ(waits, (std::vector<Duration>{1s, 2s}));
}

// A failed request says what its error's text names of it (the description, or the method and URL), and
// the text does name that, so a caller reporting it adds what is missing and nothing twice.
TEST_F(ClientTest, ErrorsSayWhatTheyName) {
  // "/page" gives a success status with a body that has no decoder; any other path gives a 503
  // with a readable failure record.
  handler = [](const httplib::Request& req, httplib::Response& res) {
    if (req.target == "/page") return res.set_content("<html></html>", "text/html");
    res.status = 503;
    res.set_content(R"({"message":"later"})", "application/json");
  };
  // The flags pick how the request itself fails: `unencodable` puts a NaN into a JSON body, and
  // `unseekable` sends a stream that cannot be rewound.
  struct Case {
    const char* name;
    const char* path;
    Named want;
    std::string baseURL = "";  // empty: the local server
    bool unencodable = false;
    bool unseekable = false;
  } cases[] = {
      {"an error answer", "/gone", Named::kNothing},
      {"an answer not decoded", "/page", Named::kCall},
      {"a body not encoded", "/items", Named::kCall, "", true},
      {"a body that cannot be sent again", "/items", Named::kNothing, "", false, true},
      {"a path that does not parse", "/a%zz", Named::kRequest},
      {"no connection", "/x", Named::kRequest, "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    // One retry is allowed because the body that cannot be sent again only fails when a second
    // attempt is prepared.
    std::shared_ptr<APIClientImpl> impl = client("", 1);
    if (!c.baseURL.empty()) {
      // This client has the default policy without retries, so its real sleep function is not
      // reached.
      auto refused = New("Test API", c.baseURL);
      ASSERT_TRUE(refused.ok());
      impl = *refused;
    }
    RequestMeta meta;
    meta.Description = "Get an item";
    meta.Method = "POST";
    meta.Path = c.path;
    if (c.unencodable) {
      meta.MediaType = "application/json";
      meta.BodyContent = nlohmann::json{{"n", std::nan("")}};
    }
    if (c.unseekable) {
      meta.BodyContent = std::make_shared<OnceStream>("raw bytes");
      meta.DisableEncoding = true;
    }
    Item got;
    Problem failure;
    Reply r = impl->DoReq(meta, &got, &failure);
    ASSERT_FALSE(r.err.ok()) << c.name;
    EXPECT_EQ(r.named, c.want) << c.name << ": " << r.err.text();
    const std::string& text = r.err.text();
    // Both checks work in two directions: the description must open the text exactly when `kCall`
    // is reported, and the path must appear in it exactly when `kRequest` is. For an error answer
    // neither may be there.
    EXPECT_EQ(text.rfind("Get an item - ", 0) == 0, c.want == Named::kCall) << c.name << ": " << text;
    EXPECT_EQ(text.find(c.path) != std::string::npos, c.want == Named::kRequest) << c.name << ": " << text;
  }
}

// A write goes out once whatever the retry policy says, on a connection of its own, and no sooner than
// writeSpacing after the answer to the write before it; reads are not spaced and share one connection.
TEST_F(ClientTest, WritesGoOutOnceSpacedOnConnectionsOfTheirOwn) {
  handler = [](const httplib::Request& req, httplib::Response& res) {
    // Writes get a status that the policy would retry, so a write that was wrongly repeated would
    // show up as extra requests, waits and log lines.
    res.status = req.method == "POST" ? 503 : 200;
    res.set_content(R"({"name":"a"})", "application/json");
  };
  auto c = client("", 3);
  // `writeSpacing` belongs to APIClient, the type New creates behind the returned pointer, hence
  // the cast.
  static_cast<APIClient&>(*c).writeSpacing = 10s;
  // A read stands between the two writes, which shows that it neither waits nor restarts the
  // spacing.
  for (const char* method : {"POST", "GET", "POST", "GET"}) {
    RequestMeta meta;
    meta.Method = method;
    meta.Path = "/items";
    meta.Write = meta.Method == "POST";
    Item got;
    Problem failure;
    Reply r = c->DoReq(meta, &got, &failure);
    ASSERT_TRUE(r.resp) << method << " " << r.err.text();
  }
  EXPECT_EQ(seen().size(), 4u);
  // Only the second write waited, for what was left of the spacing (the stubbed sleep takes no time).
  ASSERT_EQ(waits.size(), 1u);
  // What is left is 10s minus the time since the first write's answer, so the lower bound allows
  // the requests in between up to a second.
  EXPECT_GT(waits[0], 9s);
  EXPECT_LE(waits[0], 10s);
  EXPECT_TRUE(retryLines().empty());
  // Each write on its own connection, the two reads on one.
  EXPECT_EQ(srv.connections(), 3u);
}

// Checks errors found before anything is sent: base URLs that New refuses, then paths and methods
// that DoReq refuses. The text for a bad base URL shows at most its scheme and host, so
// "me:secret" must not appear before the reason. Paths are quoted in full.
TEST(New, Errors) {
  // A prefix ending in a space leaves the reason after it open; the other rows spell the reason
  // out.
  struct Case {
    const char* baseURL;
    const char* path;
    std::string wantPrefix;
    const char* method = "GET";
  } cases[] = {
      {"http://[::1", "/x", "Provided base URL (a value that does not parse as a URL) is not valid: "},
      {"http://h:99999", "/x", "Provided base URL http://h (scheme and host only) is not valid: "},
      {"no scheme at all", "/x", "Provided base URL (a value that does not parse as a URL) is not valid: "},
      {"http://h/%zz", "/x",
       "Provided base URL http://h (scheme and host only) is not valid: invalid URL escape \"%zz\""},
      {"http://me:secret@h:99999", "/x", "Provided base URL http://h (scheme and host only) is not valid: "},
      {"http://h", "/a%zz", "Provided URL path /a%zz is not valid: invalid URL escape \"%zz\""},
      {"http://h", "/a%2", "Provided URL path /a%2 is not valid: invalid URL escape \"%2\""},
      {"http://h", "/a\nb", "Provided URL path /a\nb is not valid: invalid control character in URL"},
      {"http://h", "a:b/c", "Provided URL path a:b/c is not valid: "},
      {"http://h", ":x", "Provided URL path :x is not valid: missing protocol scheme"},
      {"http://h", "/x", "invalid method \"BAD METHOD\"", "BAD METHOD"},
      {"http://h", "1a:b",
       "Provided URL path 1a:b is not valid: first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    auto client = New("Test API", c.baseURL);
    // A row fails either in New or in DoReq; whichever error comes first is the one compared.
    base::Error err = client.ok() ? base::Error() : client.error();
    if (client.ok()) {
      RequestMeta meta;
      meta.Path = c.path;
      meta.Method = c.method;
      // Null targets do no harm here, because building the request fails before the targets are
      // looked at.
      Reply r = (*client)->DoReq(meta, nullptr, nullptr);
      EXPECT_FALSE(r.resp);
      err = r.err;
    }
    EXPECT_EQ(err.text().substr(0, c.wantPrefix.size()), c.wantPrefix) << c.baseURL << " " << c.path;
    // `back()` needs a non-empty string, so each row must give a prefix.
    if (c.wantPrefix.back() == ' ') {
      EXPECT_GT(err.text().size(), c.wantPrefix.size()) << "a reason follows";
    }
  }
}

}  // namespace
}  // namespace kit::apiclient
