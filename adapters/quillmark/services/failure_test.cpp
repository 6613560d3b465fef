// Which answers are GitHub's rate limits, and when they say to come back; the codes of failed calls.
#include "adapters/quillmark/services/failure.h"

#include <gtest/gtest.h>

#include "adapters/quillmark/services/github.h"

namespace quillmark::services {
namespace {

// Checks the error rules on hand-made answers, without any network call: `answer` builds a
// response from a status and headers, and each test runs a table of cases through the functions
// under test. The first test covers the yes-or-no decision and the retry text, the other two the
// error codes that callers branch on.
kit::apiclient::Response answer(int status, std::vector<std::pair<std::string, std::string>> headers) {
  kit::apiclient::Response r;
  r.StatusCode = status;
  for (auto& [name, value] : headers) r.Headers.Add(name, value);
  return r;
}

// The two results are checked apart because they are independent: `retryTime` does not look at the
// status, so the 503 with a Retry-After is no rate limit and still gives "in 30 seconds". The
// other way round, "soon" is neither digits nor a date, so that 429 is a limit with an empty retry
// time.
TEST(RateLimitAnswers, EveryFormAndItsRetryTime) {
  // The three date layouts and the reset value 1893456000 name the same moment, so they share one
  // expected text, 2030-01-01 00:00:00 UTC.
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
    bool limited;
    std::string retry;
  } cases[] = {
      {"any 429", 429, {}, "", true, ""},
      {"403 with retry-after in seconds", 403, {{"Retry-After", "30"}}, "Forbidden", true, "in 30 seconds"},
      {"retry-after as an IMF date",
       403,
       {{"Retry-After", "Tue, 01 Jan 2030 00:00:00 GMT"}},
       "",
       true,
       "after 2030-01-01 00:00:00 UTC"},
      {"retry-after as an RFC 850 date",
       429,
       {{"Retry-After", "Tuesday, 01-Jan-30 00:00:00 GMT"}},
       "",
       true,
       "after 2030-01-01 00:00:00 UTC"},
      {"retry-after as an asctime date",
       429,
       {{"Retry-After", "Tue Jan  1 00:00:00 2030"}},
       "",
       true,
       "after 2030-01-01 00:00:00 UTC"},
      {"no request left",
       403,
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1893456000"}},
       "",
       true,
       "after 2030-01-01 00:00:00 UTC"},
      {"secondary limit by its message", 403, {}, "You have exceeded a Secondary Rate Limit.", true, ""},
      {"abuse detection", 403, {}, "You have triggered an abuse detection mechanism.", true, ""},
      {"too many requests", 403, {}, "Too many requests, slow down", true, ""},
      {"primary limit by its message", 403, {}, "API rate limit exceeded for user ID 1.", true, ""},
      {"a 403 that is no limit",
       403,
       {{"X-RateLimit-Remaining", "12"}},
       "Resource not accessible by integration",
       false,
       ""},
      {"a retry-after on another status", 503, {{"Retry-After", "30"}}, "", false, "in 30 seconds"},
      {"a retry-after that is neither", 429, {{"Retry-After", "soon"}}, "", true, ""},
  };
  // The case name is added to each expectation, since a failing line number alone would not tell
  // which row of the table failed.
  for (const auto& c : cases) {
    auto r = answer(c.status, c.headers);
    EXPECT_EQ(isRateLimitAnswer(r, c.message), c.limited) << c.name;
    EXPECT_EQ(retryTime(r.Headers), c.retry) << c.name;
  }
}

// Every failed call names the call, once, on every path, and the request asked for where the client's error
// does not; its code tells what kind of failure it was, and the client's error is its cause.
TEST(FailedCalls, NamedWithTheCodesOfGitHubsAnswers) {
  using enum kit::base::ErrorCode;
  static const std::string kSecondary =
      "You have exceeded a secondary rate limit and have been temporarily blocked from content creation. "
      "Please retry your request again later.";
  const std::string call = "Update the issue comment body";
  const std::string asked = " (PATCH /repos/octo/app/issues/comments/12)";
  struct Case {
    const char* name;
    int status;  // 0: no answer
    std::string message;
    kit::base::ErrorCode want;
    std::string text;
    std::string clientError = "";  // with no answer: the client's error, else a transport failure
  } cases[] = {
      {"the secondary rate limit", 403, kSecondary, kRateLimited,
       call + " - " + kSecondary +
           ": Received unexpected response status code '403 Forbidden' from Github API" + asked},
      {"a 429 without a message, and when to retry", 429, "", kRateLimited,
       call + " - Received unexpected response status code '429 Too Many Requests' from Github API" + asked +
           " (retry in 60 seconds)"},
      {"a 403 that is no limit", 403, "Resource not accessible by integration", kPermission,
       call +
           " - Resource not accessible by integration: Received unexpected response status code '403 "
           "Forbidden' from Github API" +
           asked},
      {"a token GitHub does not accept", 401, "Bad credentials", kAuthentication,
       call +
           " - Bad credentials: Received unexpected response status code '401 Unauthorized' from Github API" +
           asked},
      {"gone", 404, "", kNotFound,
       call + " - Received unexpected response status code '404 Not Found' from Github API" + asked},
      {"a server fault, its page not decoded", 502, "", kUnavailable,
       call + " - Received unexpected response status code '502 Bad Gateway' from Github API" + asked},
      {"no answer, the client naming the request", 0, "", kNoAnswer,
       call + " - Patch \"x\": the connection was reset"},
      {"an answer not decoded, named by the client already", 0, "", kDecode,
       call + " - error decoding data for response: json: syntax error" + asked,
       call + " - error decoding data for response: json: syntax error"},
  };
  for (const auto& c : cases) {
    kit::apiclient::Reply r;
    if (c.status == 0) {
      r.err = c.clientError.empty()
                  ? kit::base::Error::New(kNoAnswer, "Patch \"x\": the connection was reset")
                  : kit::base::Error::New(kDecode, c.clientError);
      r.named = c.clientError.empty() ? kit::apiclient::Named::kRequest : kit::apiclient::Named::kCall;
    } else {
      r.resp = answer(c.status, c.status == 429
                                    ? std::vector<std::pair<std::string, std::string>>{{"Retry-After", "60"}}
                                    : std::vector<std::pair<std::string, std::string>>{});
      r.resp->Status = std::to_string(c.status) + " " + std::string(kit::apiclient::StatusText(c.status));
      r.err =
          kit::base::Errorf(kit::apiclient::StatusErrorCode(c.status),
                            "Received unexpected response status code '{}' from Github API", r.resp->Status);
    }
    kit::base::Error err = failedCall({call, asked.substr(2, asked.size() - 3)}, r, c.message);
    EXPECT_EQ(err.code(), c.want) << c.name;
    EXPECT_EQ(isRateLimited(err), c.want == kRateLimited) << c.name;
    EXPECT_EQ(err.text(), c.text) << c.name;
    EXPECT_TRUE(err.is(r.err)) << c.name << ": the client's error is kept as the cause";
  }
}

TEST(FailedCalls, CodesOfGraphQLErrors) {
  using enum kit::base::ErrorCode;
  struct Case {
    const char* name;
    std::vector<std::string> types;
    kit::base::ErrorCode want;
  } cases[] = {
      {"none", {}, kOk},
      {"a rate limit", {"RATE_LIMITED"}, kRateLimited},
      {"a rate limit anywhere in the list", {"NOT_FOUND", "RATE_LIMITED"}, kRateLimited},
      {"refused", {"FORBIDDEN"}, kPermission},
      {"gone", {"NOT_FOUND", "FORBIDDEN"}, kNotFound},
      {"GitHub's own fault", {"INTERNAL"}, kUnavailable},
      {"any other", {"UNPROCESSABLE"}, kUnknown},
  };
  for (const auto& c : cases) {
    kit::base::List<GithubGraphQLError> errors = kit::base::List<GithubGraphQLError>::Empty();
    for (const auto& t : c.types) errors.push_back({"m", t});
    EXPECT_EQ(graphqlErrors({"GraphQL call", "POST /graphql"}, errors, {}).code(), c.want) << c.name;
  }
  kit::base::List<GithubGraphQLError> errors = kit::base::List<GithubGraphQLError>::Empty();
  errors.push_back({"Could not resolve to a node", "NOT_FOUND"});
  EXPECT_EQ(
      graphqlErrors({"GraphQL call", "POST /graphql"}, errors, {}).text(),
      "GraphQL call - GitHub answered with errors: Could not resolve to a node (NOT_FOUND) (POST /graphql)");
}

// A call names the request as it was sent: the method, and the path under the base URL's path; never the
// query, nor the credentials of the base URL.
TEST(FailedCalls, TheRequestAskedFor) {
  struct Case {
    std::string base, method, path, want;
  } cases[] = {
      {"https://api.github.com", "GET", "/repos/octo/app/pulls/7", "GET /repos/octo/app/pulls/7"},
      {"https://user:secret@ghe.example.com/api/v3/", "PATCH", "/repos/octo/app/issues/comments/9",
       "PATCH /api/v3/repos/octo/app/issues/comments/9"},
      {"https://ghe.example.com/api/v3", "POST", "../graphql", "POST /api/graphql"},
      {"https://api.github.com", "GET", "/repos/octo/app/issues/7/comments?per_page=100&page=2",
       "GET /repos/octo/app/issues/7/comments"},
      {"https://api.github.com", "", "/repos/a%20b/app/pulls/7", "GET /repos/a%20b/app/pulls/7"},
  };
  for (const auto& c : cases) {
    auto client = kit::apiclient::New("Github API", c.base);
    ASSERT_TRUE(client.ok()) << c.base;
    kit::apiclient::RequestMeta m;
    m.Description = "a call";
    m.Method = c.method;
    m.Path = c.path;
    Call call = callOf(**client, m);
    EXPECT_EQ(call.description, "a call");
    EXPECT_EQ(call.request, c.want) << c.base << " " << c.path;
  }
}

}  // namespace
}  // namespace quillmark::services
