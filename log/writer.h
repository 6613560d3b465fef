// The console writer: a hook that formats each entry of its levels as a console or JSON line and writes
// it to an output whole; a batch of entries goes out as one write. Built by NewConsoleWriter on an Env's
// standard output; tests build it on pipes with newWriter. The writer shares its output and owns its
// formatter.
// Fire and FireBatch are safe from any thread as long as the output is (an FdWriter is): each thread
// formats into its own buffer and each write is whole, so lines never mix. The public members are set before
// the writer is added to a logger, then read-only.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "log/log.h"

namespace kit::log {

class commonWriter : public Hook {
 public:
  commonWriter(Level level, std::unique_ptr<Formatter> formatter, std::shared_ptr<base::Writer> w)
      : level(level), formatter(std::move(formatter)), w(std::move(w)) {}

  // Every level of AllLevels up to and including `level`, panic first.
  std::vector<Level> Levels() const override;
  // Formats `e` (a formatting error is returned unchanged) and writes the line with one write call.
  base::Error Fire(const Entry& e) override;
  // Formats the entries into one buffer and writes it with one write call (an entry whose message is
  // kLongMessage or longer is written on its own, under the same lock from beginning to end). An entry
  // that cannot be formatted fails alone; a failed write fails every entry it held.
  void FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) override;

  Level level;                           // the least severe level written
  std::unique_ptr<Formatter> formatter;  // ConsoleFormatter or the JSON formatter
  std::shared_ptr<base::Writer> w;       // the output
};

// Whether console lines on `out` are coloured: when it is a terminal and `noColour` (the value of
// NO_COLOR) is empty.
bool colourFor(const base::Writer& out, std::string_view noColour);

// A commonWriter on `out`: console lines with colour `color`, or JSON lines when `jsonLog`.
std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, std::shared_ptr<base::Writer> out,
                                        bool color);

}  // namespace kit::log
