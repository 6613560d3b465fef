// The plain line logger: time prefix, one write per line.
#include "apiclient/plain_logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace kit::apiclient {

void PlainLogger::Print(std::string_view message) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += message;
  if (line.back() != '\n') line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace kit::apiclient
