// The default WriteParts and the file-descriptor output stream.
#include "base/writer.h"

#include "base/output.h"

namespace kit::base {

namespace {
std::size_t total(std::span<const std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  return n;
}
}  // namespace

Result<std::size_t> Writer::WriteParts(std::span<const std::string_view> parts) {
  std::string all;
  all.reserve(total(parts));
  for (std::string_view p : parts) all += p;
  return Write(all);
}

Result<std::size_t> FdWriter::Write(std::string_view data) {
  if (Error err = os::writeOutput(fd, data); !err.ok()) return err;
  return data.size();
}

Result<std::size_t> FdWriter::WriteParts(std::span<const std::string_view> parts) {
  if (Error err = os::writeOutput(fd, parts); !err.ok()) return err;
  return total(parts);
}

}  // namespace kit::base
