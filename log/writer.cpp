// The console writer hook.
#include "log/writer.h"

#include <unistd.h>

#include <cstdlib>

#include "base/output.h"
#include "log/batch_write.h"
#include "log/format.h"

namespace kit::log {
namespace {

// Hands the pieces of a long line straight to the output, whose lock the caller holds.
class OutputSink : public LineSink {
 public:
  explicit OutputSink(base::os::LockedOutput& out) : out_(out) {}
  base::Error put(std::string_view bytes) override { return out_.write(bytes); }

 private:
  base::os::LockedOutput& out_;
};

}  // namespace

std::vector<Level> commonWriter::Levels() const {
  std::vector<Level> out;
  for (Level l : AllLevels()) {
    if (l <= level) out.push_back(l);
  }
  return out;
}

base::Error commonWriter::Fire(const Entry& e) { return fireAsBatch(*this, e); }

void commonWriter::FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) {
  writeBatch(
      batch, failed, [&](const Entry& e, std::string& buf) { return formatter->AppendTo(e, buf); },
      [&](std::string_view lines) { return base::os::writeOutput(w, lines); },
      [&](const Entry& e, std::string& buf) {
        // In pieces, under the output's lock from its first byte to its last.
        base::os::LockedOutput out(w);
        OutputSink sink(out);
        base::Error err = formatter->AppendLong(e, buf, sink);
        return err.ok() ? out.write(buf) : err;
      });
}

std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, int fd, bool color) {
  std::unique_ptr<Formatter> f;
  if (jsonLog) {
    f = std::make_unique<JSONFormatter>();
  } else {
    f = std::make_unique<ConsoleFormatter>(color);
  }
  return std::make_shared<commonWriter>(level, std::move(f), fd);
}

bool colourFor(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  return isatty(fd) == 1 && (noColour == nullptr || *noColour == '\0');
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog) {
  return newWriter(level, jsonLog, STDOUT_FILENO, colourFor(STDOUT_FILENO));
}

}  // namespace kit::log
