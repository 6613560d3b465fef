// The console writer: a hook that formats each entry of its levels as a console or JSON line and writes
// it to a file descriptor whole (writeAll); a batch of entries goes out as one write. Built by
// NewConsoleWriter on standard output; tests build it on pipes with newWriter. Several threads may fire
// it at once; their lines never mix.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace kit::log {

class commonWriter : public Hook {
 public:
  commonWriter(Level level, std::unique_ptr<Formatter> formatter, int w)
      : level(level), formatter(std::move(formatter)), w(w) {}

  // Every level of AllLevels up to and including `level`, panic first.
  std::vector<Level> Levels() const override;
  // Formats `e` (a formatting error is returned unchanged) and writes the line with one write call.
  kit::Error Fire(const Entry& e) override;
  // Formats the entries into one buffer and writes it with one write call (an entry whose message is
  // kLongMessage or longer is written on its own, under the same lock from beginning to end). An entry
  // that cannot be formatted fails alone; a failed write fails every entry it held.
  void FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) override;

  Level level;                           // the least severe level written
  std::unique_ptr<Formatter> formatter;  // ConsoleFormatter or the JSON formatter
  int w;                                 // the output file descriptor
};

// A commonWriter on `fd`: console lines with colour `color`, or JSON lines when `jsonLog`.
std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, int fd, bool color);

// Holds the lock of one output descriptor while it lives: what is written through it reaches the
// descriptor with nothing of another thread's writes in between, whatever its length and whatever the
// descriptor is (pipe, file, terminal). A write(2) to a pipe is whole only up to PIPE_BUF, and a write
// the system takes only in part is continued by more calls, all under the lock.
class lockedOutput {
 public:
  explicit lockedOutput(int fd);
  // Writes all of `data`. Fails with "write <file>: <reason>".
  kit::Error write(std::string_view data);
  // Writes the parts one after the other, with as few system calls as the system allows (writev).
  kit::Error write(std::span<const std::string_view> parts);

 private:
  int fd_;
  std::lock_guard<std::mutex> lock_;
};

// Writes all of `data` to `fd` under the descriptor's lock (lockedOutput): one write(2) call unless the
// system takes only part of it, so that what one call writes (a line, or several lines at once) is never
// mixed with what another thread writes to the same descriptor.
kit::Error writeAll(int fd, std::string_view data);
// The same for several parts written as one (writev), e.g. a long message and its line end.
kit::Error writeAll(int fd, std::span<const std::string_view> parts);

}  // namespace kit::log
