// The default WriteParts and the file-descriptor output stream.
#include "base/writer.h"

#include <poll.h>
#include <unistd.h>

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

Error Writer::WriteStream(
    const std::function<Error(const std::function<Error(std::string_view)>& put)>& produce) {
  std::string all;
  if (Error err = produce([&](std::string_view piece) {
        all += piece;
        return Error();
      });
      !err.ok()) {
    return err;
  }
  if (auto n = Write(all); !n.ok()) return n.error();
  return {};
}

Result<std::size_t> FdWriter::Write(std::string_view data) {
  if (Error err = os::writeOutput(fd, data); !err.ok()) return err;
  return data.size();
}

Result<std::size_t> FdWriter::WriteParts(std::span<const std::string_view> parts) {
  if (Error err = os::writeOutput(fd, parts); !err.ok()) return err;
  return total(parts);
}

Error FdWriter::WriteStream(
    const std::function<Error(const std::function<Error(std::string_view)>& put)>& produce) {
  os::LockedOutput out(fd);
  return produce([&](std::string_view piece) { return out.write(piece); });
}

bool FdWriter::Ready(std::chrono::milliseconds within) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1 && (p.revents & POLLOUT) != 0;
}

bool FdWriter::Terminal() const { return ::isatty(fd) == 1; }

bool FdWriter::Stalled(std::chrono::milliseconds atLeast) const { return os::OutputStalled(fd, atLeast); }

void FdWriter::GiveUp() { os::GiveUpOutput(fd); }

bool FdWriter::GivenUp() const { return os::OutputGivenUp(fd); }

}  // namespace kit::base
