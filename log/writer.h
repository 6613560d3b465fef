// The console writer: a hook that formats each entry of its levels as a console or JSON line and writes
// it to a file descriptor whole (writeAll). Built by NewConsoleWriter on standard output; tests build it
// on pipes with newWriter. Several threads may fire it at once; their lines never mix.
#pragma once

#include <memory>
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

  Level level;                           // the least severe level written
  std::unique_ptr<Formatter> formatter;  // ConsoleFormatter or the JSON formatter
  int w;                                 // the output file descriptor
};

// A commonWriter on `fd`: console lines with colour `color`, or JSON lines when `jsonLog`.
std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, int fd, bool color);

// Writes all of `data` to `fd`: one write(2) call unless the system takes only part of it, then more
// calls for the rest, all under the descriptor's lock, so that what one call writes (a line, or several
// lines at once) is never mixed with what another thread writes to the same descriptor, whatever its
// length and whatever the descriptor is (pipe, file, terminal). Fails with "write <file>: <reason>".
kit::Error writeAll(int fd, std::string_view data);

}  // namespace kit::log
