// The console writer hook and whole-line writes to file descriptors.
#include "log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "log/format.h"

namespace kit::log {
namespace {

// One lock per output descriptor, held around the whole write of a line. A write(2) to a pipe is whole
// only up to PIPE_BUF: beyond it the system may put another writer's bytes in between, and a write it
// takes only in part is continued by a second call. Descriptors share a lock when their numbers are
// equal modulo the table's size, which only ever makes one wait for the other.
std::mutex& outputLock(int fd) {
  static std::mutex locks[256];
  return locks[static_cast<unsigned>(fd) % 256];
}

}  // namespace

kit::Error writeAll(int fd, std::string_view data) {
  std::lock_guard<std::mutex> lock(outputLock(fd));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      std::string file = fd == 1 ? "/dev/stdout" : fd == 2 ? "/dev/stderr" : fmt::format("fd {}", fd);
      std::string reason = std::strerror(err);
      if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
      return kit::Error::New(fmt::format("write {}: {}", file, reason));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::vector<Level> commonWriter::Levels() const {
  std::vector<Level> out;
  for (Level l : AllLevels()) {
    if (l <= level) out.push_back(l);
  }
  return out;
}

kit::Error commonWriter::Fire(const Entry& e) {
  thread_local std::string line;
  line.clear();
  kit::Error err = formatter->AppendTo(e, line);
  if (!err) err = writeAll(w, line);
  if (line.capacity() > (std::size_t{1} << 16)) std::string().swap(line);  // keep no huge buffer around
  return err;
}

std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, int fd, bool color) {
  std::unique_ptr<Formatter> f;
  if (jsonLog) {
    f = std::make_unique<jsonFormatter>();
  } else {
    f = std::make_unique<ConsoleFormatter>(color);
  }
  return std::make_shared<commonWriter>(level, std::move(f), fd);
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog) {
  return newWriter(level, jsonLog, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
}

}  // namespace kit::log
