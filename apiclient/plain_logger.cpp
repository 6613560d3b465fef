// The plain line logger: time prefix, one write per line.
#include "apiclient/plain_logger.h"

#include <ctime>
#include <string>

#include "base/os.h"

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
  (void)base::os::writeAll(fd_, line, "log");  // a retry line that cannot be written is not worth failing for
}

}  // namespace kit::apiclient
