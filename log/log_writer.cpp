// Line splitting of byte streams.
#include "log/log_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log/log.h"

namespace kit::log {
namespace {

// Gives the whole pages inside [p, p + n) back to the system; they read as zeros if touched again.
void releasePages(char* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

std::size_t LogWriter::Write(const char* p, std::size_t n) {
  if (n == 0) return 0;
  std::lock_guard<std::mutex> lock(mu);
  if (progress_) {
    if (buffer.empty()) lineEnded_ = true;  // a line begins: output starts its time
    carriageReturn_ = carriageReturn_ || std::memchr(p, '\r', n) != nullptr;
  }
  reserveFor(n);
  buffer.append(p, n);
  output();
  return n;
}

void LogWriter::showProgress(std::chrono::milliseconds every) {
  std::lock_guard<std::mutex> lock(mu);
  progress_ = true;
  every_ = every;
}

void LogWriter::reserveFor(std::size_t more) {
  if (buffer.size() + more <= buffer.capacity() || buffer.size() < kKeptBuffer) return;
  std::string bigger;
  bigger.reserve(std::max(buffer.size() + more, 2 * buffer.capacity()));
  constexpr std::size_t kStep = std::size_t{1} << 20;
  for (std::size_t at = 0; at < buffer.size(); at += kStep) {
    const std::size_t n = std::min(kStep, buffer.size() - at);
    bigger.append(buffer, at, n);
    releasePages(buffer.data() + at, n);  // copied, and freed below
  }
  buffer.swap(bigger);
}

void LogWriter::Flush() {
  std::lock_guard<std::mutex> lock(mu);
  if (buffer.empty()) return;
  reserveFor(1);
  buffer += '\n';
  output();
}

void LogWriter::output() {
  for (;;) {
    cut();
    if (lines_.empty()) break;
    handOverBatch();
  }
  if (!progress_) return;
  if (lineEnded_) {  // the held line, if any, begins now; the updates of the last one went with it
    if (!buffer.empty()) progressFrom_ = std::chrono::steady_clock::now();
    lastUpdate_.clear();
    heldChecked_ = 0;
    updates_ = false;
    lineEnded_ = false;
  }
  if (carriageReturn_) progress();
}

void LogWriter::handOver(std::string line) {
  if (!batchHandler_) {
    handler(std::move(line));
    return;
  }
  lines_.push_back(std::move(line));
  handOverBatch();
}

void LogWriter::handOverBatch() {
  struct Clear {
    std::vector<std::string>& lines;
    ~Clear() { lines.clear(); }  // also when the handler throws
  } clear{lines_};
  batchHandler_(lines_);
}

void LogWriter::progress() {
  if (buffer.empty()) {
    carriageReturn_ = false;
    return;
  }
  // What the last carriage return with something after it overwrites goes, so that the line holds its
  // latest update, possibly followed by a carriage return (which a newline may yet follow). Only the
  // bytes that came since the last look are searched: before them the line holds none but at its end.
  const std::size_t from = heldChecked_ > 0 ? heldChecked_ - 1 : 0;
  if (from + 1 < buffer.size()) {
    if (const void* cr = ::memrchr(buffer.data() + from, '\r', buffer.size() - 1 - from)) {
      buffer.erase(0, static_cast<std::size_t>(static_cast<const char*>(cr) - buffer.data()) + 1);
      scanned_ = buffer.size();  // the held line holds no newline
      updates_ = true;
    }
  }
  heldChecked_ = buffer.size();
  carriageReturn_ = updates_ || buffer.back() == '\r';
  if (!carriageReturn_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progressFrom_ < every_) return;
  std::string_view update = buffer;
  if (update.back() == '\r') update.remove_suffix(1);
  if (update.empty() || update == lastUpdate_) return;
  progressFrom_ = now;
  lastUpdate_ = update;
  handOver(std::string(update) + '\n');
}

void LogWriter::cut() {
  // Lines are taken from the front by moving `start`; the consumed prefix is dropped once at the end,
  // when what remains is at most the tail of this call's bytes. Only bytes not scanned before are
  // searched, so a long line arriving in small pieces costs linear time.
  std::size_t start = 0;        // where the next line begins
  std::size_t from = scanned_;  // where the search for its newline goes on
  struct Compact {
    LogWriter& w;
    const std::size_t& start;
    const std::size_t& from;
    ~Compact() {  // also when the handler throws
      w.buffer.erase(0, start);
      w.scanned_ = from - start;
      if (w.buffer.empty() && w.buffer.capacity() > kKeptBuffer) std::string().swap(w.buffer);
    }
  } compact{*this, start, from};
  while (from < buffer.size()) {
    const char* nl = static_cast<const char*>(std::memchr(buffer.data() + from, '\n', buffer.size() - from));
    if (!nl) {
      from = buffer.size();
      break;
    }
    std::size_t end = static_cast<std::size_t>(nl - buffer.data()) + 1;
    if (carriageReturn_ && end - start >= 3) {
      // Read as a terminal shows it: the line is what its last carriage return (but the one right
      // before the newline) is followed by.
      if (const void* cr = ::memrchr(buffer.data() + start, '\r', end - 2 - start))
        start = static_cast<std::size_t>(static_cast<const char*>(cr) - buffer.data()) + 1;
    }
    lineEnded_ = true;
    std::string line;
    if (end - start > kKeptBuffer && end - start > buffer.size() - end) {
      // A long line, longer than what follows it: the buffer itself becomes the line and only the rest
      // is copied, so a line of a gigabyte is not held twice.
      line = std::move(buffer);
      buffer.assign(line, end);
      line.resize(end);
      line.erase(0, start);
      start = from = 0;
    } else {
      line.assign(buffer, start, end - start);
      start = from = end;
    }
    if (batchHandler_) {
      lines_.push_back(std::move(line));
      if (lines_.size() == kBatchLines) break;
    } else {
      handler(std::move(line));
    }
  }
}

std::unique_ptr<LogWriter> NewLoggerWriter(LogHandler handler) {
  return std::make_unique<LogWriter>(std::move(handler));
}

std::unique_ptr<LogWriter> NewLoggerWriter(LogBatchHandler handler) {
  return std::make_unique<LogWriter>(std::move(handler));
}

}  // namespace kit::log
