// The console writer hook and whole-line writes to file descriptors.
#include "log/writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/format.h"

namespace kit::log {
namespace {

// One lock per output descriptor. Descriptors share a lock when their numbers are equal modulo the
// table's size, which only ever makes one wait for the other.
std::mutex& outputLock(int fd) {
  static std::mutex locks[256];
  return locks[static_cast<unsigned>(fd) % 256];
}

kit::Error writeError(int fd, int err) {
  std::string file = fd == 1 ? "/dev/stdout" : fd == 2 ? "/dev/stderr" : fmt::format("fd {}", fd);
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return kit::Error::New(fmt::format("write {}: {}", file, reason));
}

// A buffer kept for the next batch of this thread, unless it has grown large.
void release(std::string& buf) {
  if (buf.capacity() > kKeptBuffer) std::string().swap(buf);
}

// Hands the pieces of a long line straight to the output, whose lock the caller holds.
class outputSink : public lineSink {
 public:
  explicit outputSink(lockedOutput& out) : out_(out) {}
  kit::Error put(std::string_view bytes) override { return out_.write(bytes); }

 private:
  lockedOutput& out_;
};

}  // namespace

lockedOutput::lockedOutput(int fd) : fd_(fd), lock_(outputLock(fd)) {}

kit::Error lockedOutput::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeError(fd_, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

kit::Error lockedOutput::write(std::span<const std::string_view> parts) {
  constexpr std::size_t kMaxParts = 64;  // far below IOV_MAX
  std::size_t next = 0;                  // the first part not yet wholly written
  std::size_t skipped = 0;               // how much of it is
  while (next < parts.size()) {
    iovec iov[kMaxParts];
    int count = 0;
    for (std::size_t i = next; i < parts.size() && count < static_cast<int>(kMaxParts); ++i) {
      std::string_view p = i == next ? parts[i].substr(skipped) : parts[i];
      if (p.empty()) continue;
      iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    if (count == 0) break;
    ssize_t n = ::writev(fd_, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeError(fd_, errno);
    }
    // Moves past what was written.
    auto left = static_cast<std::size_t>(n);
    while (next < parts.size() && left >= parts[next].size() - skipped) {
      left -= parts[next].size() - skipped;
      skipped = 0;
      ++next;
    }
    skipped += left;
  }
  return {};
}

kit::Error writeAll(int fd, std::string_view data) { return lockedOutput(fd).write(data); }

kit::Error writeAll(int fd, std::span<const std::string_view> parts) { return lockedOutput(fd).write(parts); }

std::vector<Level> commonWriter::Levels() const {
  std::vector<Level> out;
  for (Level l : AllLevels()) {
    if (l <= level) out.push_back(l);
  }
  return out;
}

kit::Error commonWriter::Fire(const Entry& e) {
  const Entry* one = &e;
  std::vector<HookFailure> failed;
  FireBatch({&one, 1}, failed);
  return failed.empty() ? kit::Error() : std::move(failed[0].err);
}

void commonWriter::FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) {
  thread_local std::string buf;
  for (std::size_t from = 0; from < batch.size();) {
    buf.clear();
    if (batch[from]->message.size() >= kLongMessage) {
      // Written on its own, in pieces, under the output's lock from its first byte to its last.
      lockedOutput out(w);
      outputSink sink(out);
      kit::Error err = formatter->AppendLong(*batch[from], buf, sink);
      if (!err) err = out.write(buf);
      if (err) failed.push_back({from, std::move(err)});
      ++from;
      continue;
    }
    // The entries up to the next long one, gathered into one buffer and written with one write.
    std::size_t to = from;
    std::size_t firstFailure = failed.size();
    for (; to < batch.size() && batch[to]->message.size() < kLongMessage; ++to) {
      std::size_t mark = buf.size();
      if (kit::Error err = formatter->AppendTo(*batch[to], buf)) {
        buf.resize(mark);
        failed.push_back({to, std::move(err)});
      }
    }
    if (kit::Error err = buf.empty() ? kit::Error() : writeAll(w, buf)) {
      // Every entry that was in the write failed with it.
      const std::size_t formatFailures = failed.size();
      for (std::size_t i = from, f = firstFailure; i < to; ++i) {
        if (f < formatFailures && failed[f].index == i) {
          ++f;
        } else {
          failed.push_back({i, err});
        }
      }
      std::sort(failed.begin() + static_cast<std::ptrdiff_t>(firstFailure), failed.end(),
                [](const HookFailure& a, const HookFailure& b) { return a.index < b.index; });
    }
    from = to;
  }
  release(buf);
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
