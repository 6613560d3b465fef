// Output streams: where the option parser prints its help and errors, where the runtime prints the schema
// model and where the log lines go. FdWriter writes to a file descriptor it does not own (its
// creator keeps and closes it) with write(2), each Write whole under the descriptor's lock
// (os::writeOutput), so one FdWriter is safe from any thread. Tests write into testsupport's
// StringWriter.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::base {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`; gives the number of bytes written, or the error that stopped the write.
  virtual Result<std::size_t> Write(std::string_view data) = 0;
  // Writes the parts one after the other as one Write (the default joins them and calls Write), for a
  // caller that must not copy a long part.
  virtual Result<std::size_t> WriteParts(std::span<const std::string_view> parts);
  // Writes what `produce` hands to `put`, piece by piece, as one Write: nothing written meanwhile by
  // another thread comes in between. For a line too long to be held twice. Fails with the first error
  // of `put` or `produce`. The default gathers the pieces and writes them with Write.
  virtual Error WriteStream(
      const std::function<Error(const std::function<Error(std::string_view)>& put)>& produce);
  // Whether a Write would start at once, waiting up to `within` for it: false for an output that does
  // not take what is written (a full pipe nobody reads). The default always would.
  virtual bool Ready(std::chrono::milliseconds /*within*/) { return true; }
  // Whether the output is a terminal (console lines are coloured there).
  virtual bool Terminal() const { return false; }
  // Whether a write to the output has moved nothing for at least `atLeast` (see os::OutputStalled).
  virtual bool Stalled(std::chrono::milliseconds /*atLeast*/) const { return false; }
  // Gives the output up for the rest of the process: later writes fail at once (see os::GiveUpOutput).
  virtual void GiveUp() {}
  // Whether GiveUp was called.
  virtual bool GivenUp() const { return false; }
};

// Writes to a file descriptor it does not own: one write(2) per Write unless the system takes only part,
// never mixed with another thread's Write to the same descriptor; WriteParts writes its parts straight
// from where they are (writev), under the same lock.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd(fd) {}
  Result<std::size_t> Write(std::string_view data) override;
  Result<std::size_t> WriteParts(std::span<const std::string_view> parts) override;
  // Under the descriptor's lock from the first piece to the last.
  Error WriteStream(
      const std::function<Error(const std::function<Error(std::string_view)>& put)>& produce) override;
  bool Ready(std::chrono::milliseconds within) override;
  bool Terminal() const override;
  bool Stalled(std::chrono::milliseconds atLeast) const override;
  void GiveUp() override;
  bool GivenUp() const override;
  int fd;
};

}  // namespace kit::base
