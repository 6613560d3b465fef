// Which answers are GitHub's rate limits, and when they say to come back.
#include "adapters/quillmark/services/failure.h"

#include <gtest/gtest.h>

namespace quillmark::services {
namespace {

kit::apiclient::Response answer(int status, std::vector<std::pair<std::string, std::string>> headers) {
  kit::apiclient::Response r;
  r.StatusCode = status;
  for (auto& [name, value] : headers) r.Headers.Add(name, value);
  return r;
}

TEST(RateLimitAnswers, EveryFormAndItsRetryTime) {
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
  for (const auto& c : cases) {
    auto r = answer(c.status, c.headers);
    EXPECT_EQ(isRateLimitAnswer(r, c.message), c.limited) << c.name;
    EXPECT_EQ(retryTime(r.Headers), c.retry) << c.name;
  }
}

}  // namespace
}  // namespace quillmark::services
