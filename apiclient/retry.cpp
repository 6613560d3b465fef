// The Retrier and the duration notation of the retry lines.
#include "apiclient/retry.h"

#include <cstdint>
#include <string>

namespace kit::apiclient {

std::pair<bool, Duration> Retrier::Retry(const Duration& retryInterval, int noRetries, const Response* resp,
                                         const Error& err) {
  if (noRetries == MaxRetries) return {false, Duration::zero()};
  bool again = false;
  if (err) {
    again = true;
  } else if (resp) {
    again = resp->StatusCode == 0 || (resp->StatusCode >= 500 && resp->StatusCode != 501);
  }
  if (!again) return {false, Duration::zero()};
  return {true, retryInterval == Duration::zero() ? InitRetryInterval : retryInterval * 2};
}

namespace {

// Prepends the last `prec` decimal digits of `v` as a fraction (trailing zeros and a bare point left
// out) and gives `v` without them.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

}  // namespace

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      out = "\u00b5s";
      prec = 3;
    } else {
      out = "ms";
      prec = 6;
    }
    u = prependFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace kit::apiclient
