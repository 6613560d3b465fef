// Output streams: where the option parser prints its help and errors, where the runtime prints the schema
// model and where the bare log messages go. FdWriter writes to a file descriptor it does not own (its
// creator keeps and closes it) with write(2), each Write whole under the descriptor's lock
// (os::writeOutput), so one FdWriter is safe from any thread. Tests write into testsupport's
// StringWriter.
#pragma once

#include <cstddef>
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
};

// Writes to a file descriptor it does not own: one write(2) per Write unless the system takes only part,
// never mixed with another thread's Write to the same descriptor; WriteParts writes its parts straight
// from where they are (writev), under the same lock.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd(fd) {}
  Result<std::size_t> Write(std::string_view data) override;
  Result<std::size_t> WriteParts(std::span<const std::string_view> parts) override;
  int fd;
};

}  // namespace kit::base
