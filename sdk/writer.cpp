// File-descriptor and in-memory output streams.
#include "sdk/writer.h"

#include "log/writer.h"

namespace kit::sdk {

Result<std::size_t> FdWriter::Write(std::string_view data) {
  // Success reports the whole size, never a short count; a failure gives just the error, not how
  // much went out.
  if (Error err = log::writeAll(fd, data)) return err;
  return data.size();
}

std::string StringWriter::text() const {
  std::string all;
  for (const auto& w : writes) all += w;
  return all;
}

}  // namespace kit::sdk
