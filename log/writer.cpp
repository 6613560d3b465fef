// The console writer hook.
#include "log/writer.h"

#include <unistd.h>

#include <algorithm>

#include "base/output.h"
#include "log/format.h"

namespace kit::log {
namespace {

// A buffer kept for the next batch of this thread, unless it has grown large.
void release(std::string& buf) {
  if (buf.capacity() > kKeptBuffer) std::string().swap(buf);
}

// Hands the pieces of a long line straight to the output, whose lock the caller holds.
class OutputSink : public LineSink {
 public:
  explicit OutputSink(base::os::LockedOutput& out) : out_(out) {}
  base::Error put(std::string_view bytes) override { return out_.write(bytes); }

 private:
  base::os::LockedOutput& out_;
};

}  // namespace

std::vector<Level> commonWriter::Levels() const {
  std::vector<Level> out;
  for (Level l : AllLevels()) {
    if (l <= level) out.push_back(l);
  }
  return out;
}

base::Error commonWriter::Fire(const Entry& e) {
  const Entry* one = &e;
  std::vector<HookFailure> failed;
  FireBatch({&one, 1}, failed);
  return failed.empty() ? base::Error() : std::move(failed[0].err);
}

void commonWriter::FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) {
  thread_local std::string buf;
  for (std::size_t from = 0; from < batch.size();) {
    buf.clear();
    if (batch[from]->message.size() >= kLongMessage) {
      // Written on its own, in pieces, under the output's lock from its first byte to its last.
      base::os::LockedOutput out(w);
      OutputSink sink(out);
      base::Error err = formatter->AppendLong(*batch[from], buf, sink);
      if (err.ok()) err = out.write(buf);
      if (!err.ok()) failed.push_back({from, std::move(err)});
      ++from;
      continue;
    }
    // The entries up to the next long one, gathered into one buffer and written with one write.
    std::size_t to = from;
    std::size_t firstFailure = failed.size();
    for (; to < batch.size() && batch[to]->message.size() < kLongMessage; ++to) {
      std::size_t mark = buf.size();
      if (base::Error err = formatter->AppendTo(*batch[to], buf); !err.ok()) {
        buf.resize(mark);
        failed.push_back({to, std::move(err)});
      }
    }
    if (base::Error err = buf.empty() ? base::Error() : base::os::writeOutput(w, buf); !err.ok()) {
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
    f = std::make_unique<JSONFormatter>();
  } else {
    f = std::make_unique<ConsoleFormatter>(color);
  }
  return std::make_shared<commonWriter>(level, std::move(f), fd);
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog) {
  return newWriter(level, jsonLog, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
}

}  // namespace kit::log
