// The Retrier's decisions and waits, and the duration notation of the retry lines.
#include "apiclient/retry.h"

#include <gtest/gtest.h>

namespace kit::apiclient {
namespace {

using namespace std::chrono_literals;

TEST(Retrier, Decisions) {
  struct Case {
    const char* name;
    int noRetries;
    Duration previous;
    int status;  // -1: no answer
    bool transportError;
    bool wantRetry;
    Duration wantInterval;
  } cases[] = {
      {"first retry waits the initial interval", 0, 0s, 503, false, true, 2s},
      {"later retries double the previous wait", 2, 8s, 502, false, true, 16s},
      {"transport error", 0, 0s, -1, true, true, 2s},
      {"transport error with an answer", 1, 2s, 200, true, true, 4s},
      {"status 0", 0, 0s, 0, false, true, 2s},
      {"500", 0, 0s, 500, false, true, 2s},
      {"501 is final", 0, 0s, 501, false, false, 0s},
      {"499 is final", 0, 0s, 499, false, false, 0s},
      {"success", 0, 0s, 200, false, false, 0s},
      {"no answer and no error", 0, 0s, -1, false, false, 0s},
      {"retries used up", 3, 4s, 503, true, false, 0s},
  };
  for (const auto& c : cases) {
    Retrier r(3, 2s);
    Response resp;
    resp.StatusCode = c.status;
    base::Error err =
        c.transportError ? base::Error::New(base::ErrorCode::kNoAnswer, "connection reset") : base::Error();
    auto [retry, interval] = r.Retry(c.previous, c.noRetries, c.status < 0 ? nullptr : &resp, err);
    EXPECT_EQ(retry, c.wantRetry) << c.name;
    EXPECT_EQ(interval, c.wantInterval) << c.name;
  }
  // The defaults of New never retry.
  Response unavailable;
  unavailable.StatusCode = 503;
  EXPECT_FALSE(Retrier(0, 0s).Retry(0s, 0, &unavailable, base::Error::New(base::ErrorCode::kIO, "x")).first);
}

TEST(FormatDuration, Notation) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},
      {1500ms, "1.5s"},
      {500ms, "500ms"},
      {2min, "2m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s + 40ms, "1h2m3.04s"},
      {1us, "1\u00b5s"},
      {1500us, "1.5ms"},
      {7ns, "7ns"},
      {-3s, "-3s"},
      {Duration(1'000'000'001), "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace kit::apiclient
