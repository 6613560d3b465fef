// The time layout of both line formats: "2006-01-02 15:04:05.0000 MST".
#include <time.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "log/format.h"

namespace kit::log {
namespace {

// The text of one local second, split around the four fraction digits: "2006-01-02 15:04:05." and
// " MST". Zone changes happen on whole seconds, so a second's text never changes.
struct SecondText {
  std::int64_t second = INT64_MIN;
  std::string before;
  std::string after;
};

void fill(SecondText& c, std::int64_t second) {
  time_t tt = static_cast<time_t>(second);
  struct tm tm {};
  localtime_r(&tt, &tm);
  c.second = second;
  c.before = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string_view zone = tm.tm_zone ? tm.tm_zone : "";
  bool named = !zone.empty() && zone[0] != '+' && zone[0] != '-' && !(zone[0] >= '0' && zone[0] <= '9');
  if (named) {
    c.after = fmt::format(" {}", zone);
  } else {
    long minutes = tm.tm_gmtoff / 60;
    c.after = fmt::format(" {}{:02d}{:02d}", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                          std::labs(minutes) % 60);
  }
}

}  // namespace

void appendTime(std::string& out, Clock::time_point t) {
  using namespace std::chrono;
  thread_local SecondText cache;
  auto since = t.time_since_epoch();
  auto second = floor<seconds>(since);
  if (cache.second != second.count()) fill(cache, second.count());
  auto tenThousandths = static_cast<unsigned>(duration_cast<nanoseconds>(since - second).count() / 100000);
  char digits[4] = {
      static_cast<char>('0' + tenThousandths / 1000), static_cast<char>('0' + tenThousandths / 100 % 10),
      static_cast<char>('0' + tenThousandths / 10 % 10), static_cast<char>('0' + tenThousandths % 10)};
  out += cache.before;
  out.append(digits, 4);
  out += cache.after;
}

}  // namespace kit::log
