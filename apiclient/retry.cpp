// The Retrier and the duration notation of the retry lines.
#include "apiclient/retry.h"

#include <cstdint>
#include <string>

namespace kit::apiclient {

std::pair<bool, Duration> Retrier::Retry(const Duration& retryInterval, int noRetries, const Response* resp,
                                         const base::Error& err) {
  if (noRetries == MaxRetries) return {false, Duration::zero()};
  bool again = false;
  if (!err.ok()) {
    again = true;
  } else if (resp) {
    again = resp->StatusCode == 0 || (resp->StatusCode >= 500 && resp->StatusCode != 501);
  }
  if (!again) return {false, Duration::zero()};
  return {true, retryInterval == Duration::zero() ? InitRetryInterval : retryInterval * 2};
}

std::string FormatDuration(Duration d) {
  // Written back to front into a buffer long enough for the longest duration, "-2562047h47m16.854775808s".
  char buf[32];
  std::size_t w = sizeof buf;
  auto put = [&](char c) { buf[--w] = c; };
  auto putInt = [&](std::uint64_t v) {
    do {
      put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  };
  // Writes the last `prec` digits of `v` as a fraction (trailing zeros and a bare point left out) and
  // gives `v` without them.
  auto putFraction = [&](std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      auto digit = static_cast<char>('0' + v % 10);
      print = print || digit != '0';
      if (print) put(digit);
      v /= 10;
    }
    if (print) put('.');
    return v;
  };

  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  put('s');
  if (u == 0) {
    put('0');
  } else if (u < 1'000'000'000) {
    int prec = 6;
    if (u < 1'000) {
      put('n');
      prec = 0;
    } else if (u < 1'000'000) {
      put('\xb5');  // the micro sign in UTF-8: C2 B5
      put('\xc2');
      prec = 3;
    } else {
      put('m');
    }
    putInt(putFraction(u, prec));
  } else {
    u = putFraction(u, 9);
    putInt(u % 60);
    u /= 60;
    if (u > 0) {
      put('m');
      putInt(u % 60);
      u /= 60;
      if (u > 0) {
        put('h');
        putInt(u);
      }
    }
  }
  if (neg) put('-');
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace kit::apiclient
