// The retry policy of the API client: after every attempt DoReq asks its RetryStrategy whether to try
// again and how long to wait first. Retrier, the one strategy of the package, retries transport errors
// and 5xx answers other than 501, with doubling waits. Used by DoReq and by New's defaults.
// A client shares its strategy. Retrier only reads its members, which are set when it is made, so one
// Retrier is safe from any thread; another strategy must be too if its client is used from several.
#pragma once

#include <chrono>
#include <utility>

#include "apiclient/http.h"

namespace kit::apiclient {

using Duration = std::chrono::nanoseconds;

class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  // Whether to retry after an attempt and the interval to wait first. `retryInterval` is the interval of
  // the previous wait (zero before the first retry), `noRetries` the retries made so far, `resp` and `err`
  // the outcome of the attempt just made (either may be absent).
  virtual std::pair<bool, Duration> Retry(const Duration& retryInterval, int noRetries, const Response* resp,
                                          const base::Error& err) = 0;
};

class Retrier : public RetryStrategy {
 public:
  Retrier(int maxRetries, Duration initRetryInterval)
      : MaxRetries(maxRetries), InitRetryInterval(initRetryInterval) {}

  // No retry once MaxRetries retries were made; else a retry after a transport error, or after an
  // answer with status 0 or at least 500 other than 501. The waits are I, 2I, 4I, ... for
  // I = InitRetryInterval.
  std::pair<bool, Duration> Retry(const Duration& retryInterval, int noRetries, const Response* resp,
                                  const base::Error& err) override;

  int MaxRetries = 0;            // retries allowed after the first attempt; not negative
  Duration InitRetryInterval{};  // the first wait
};

// A duration in the notation of the retry lines: "1.5s", "500ms", "2m0s", "1h0m0s", "1µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace kit::apiclient
