// A byte-stream sink that cuts what is written to it into complete lines and hands each line, with its
// trailing newline, to a handler, or all the lines of one write at once to a batch handler. Vextrel
// Capture feeds one per output stream of its child tool, from the threads that read that output, and
// flushes both from its driver at the end.
// One writer is safe from any thread: Write and Flush take the writer's lock, and the handler runs on the
// calling thread under that lock, so lines reach it in order; it must not call Write or Flush on the same
// writer (it would wait for itself). Each line is the handler's own (a batch handler may move them out).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kit::log {

// Receives one line, its "\n" (and a "\r" before it, if the stream had one) included.
using LogHandler = std::function<void(std::string)>;
// Receives the lines that one Write (or Flush) completes, in order, each as a LogHandler would, at most
// kBatchLines at a time; called only when there is at least one, as soon as that Write has cut them. It
// may move the lines out.
using LogBatchHandler = std::function<void(std::vector<std::string>& lines)>;
// Bounds what a batch holds when a write brings many short lines.
inline constexpr std::size_t kBatchLines = 1024;

class LogWriter {
 public:
  explicit LogWriter(LogHandler handler) : handler(std::move(handler)) {}
  explicit LogWriter(LogBatchHandler handler) : batchHandler_(std::move(handler)) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Takes all `n` bytes, hands over every line they complete, and returns `n`. Never fails.
  std::size_t Write(const char* p, std::size_t n);
  std::size_t Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

  // Hands over a last line that has no newline yet, with one added. Nothing when the buffer is empty.
  void Flush();

  // Reads lines as a terminal shows them, for a stream that may carry progress meters: what a carriage
  // return is followed by on the same line overwrites what came before it on that line (a carriage
  // return right before the newline stays, as a line end), so a line is handed over as its last update.
  // While a line without its newline holds such updates, its latest one is handed over as a line of its
  // own (a newline added, a carriage return at its end left out) once `every` has passed since the line
  // began or since the last such line, and only when it differs from that one: a meter that keeps
  // changing shows every `every`, however many updates it writes. Called before the first Write.
  void showProgress(std::chrono::milliseconds every);

 private:
  // Makes room for `more` bytes. A long line's buffer grows into a bigger one piece by piece, each piece
  // of the old one given back to the system once copied, so that growing it never holds the line twice
  // (the peak of relaying a huge line stays near its size). Requires mu.
  void reserveFor(std::size_t more);
  // Hands over every complete line of the buffer in order. Requires mu.
  void output();
  // Cuts the complete lines off the buffer, in order, handing each to `handler` or, with a batch
  // handler, gathering up to kBatchLines of them in `lines`. Requires mu.
  void cut();
  // With progress shown: drops what the held line's last carriage return overwrites, and hands over
  // its latest update when that is due. Requires mu.
  void progress();
  // Hands one line to the handler (or the batch handler, alone). Requires mu.
  void handOver(std::string line);
  // Hands the lines gathered in `lines_` to the batch handler, and empties `lines_` after it, even when
  // it throws. Requires mu.
  void handOverBatch();

  std::mutex mu;
  std::string buffer;        // bytes of a line whose newline has not arrived; no newline in between calls
  std::size_t scanned_ = 0;  // buffer[0, scanned_) is known to hold no newline
  LogHandler handler;        // one of the two is set
  LogBatchHandler batchHandler_;
  std::vector<std::string> lines_;  // the lines of one write for batchHandler_, kept for its capacity

  // Progress meters (showProgress): whether lines are read as a terminal shows them, how often a held
  // line's latest update is handed over, since when it is due, the last one handed over, and whether
  // the bytes of this write or the held line hold a carriage return at all (most streams do not).
  bool progress_ = false;
  std::chrono::milliseconds every_{0};
  std::chrono::steady_clock::time_point progressFrom_;
  std::string lastUpdate_;
  bool carriageReturn_ = false;
  bool lineEnded_ = false;       // since output looked, cut handed over a line or Write began one
  bool updates_ = false;         // the held line had an update overwritten
  std::size_t heldChecked_ = 0;  // how much of the held line was searched for carriage returns
};

// A writer with an empty buffer and the given handler.
std::unique_ptr<LogWriter> NewLoggerWriter(LogHandler handler);
std::unique_ptr<LogWriter> NewLoggerWriter(LogBatchHandler handler);

}  // namespace kit::log
