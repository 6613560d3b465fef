// StringWriter: an output stream that keeps what it is given, for tests that check what was written (the
// option parser's help, the schema model, bare log messages). A test double, linked into test programs
// only. It holds no lock: one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"

namespace kit::testsupport {

// Keeps every Write as one element of `writes`.
class StringWriter final : public base::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view data) override {
    writes.emplace_back(data);
    return data.size();
  }
  // All writes joined.
  std::string text() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;
};

}  // namespace kit::testsupport
