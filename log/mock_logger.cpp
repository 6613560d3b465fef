// The in-memory test logger.
#include "log/mock_logger.h"

#include "log/format.h"

namespace kit::log {
namespace {

// Writes each entry of every level as an uncoloured console line into a mockBuffered.
class bufferHook : public Hook {
 public:
  explicit bufferHook(std::shared_ptr<mockBuffered> out) : out_(std::move(out)) {}
  std::vector<Level> Levels() const override { return AllLevels(); }
  base::Error Fire(const Entry& e) override {
    std::string line;
    formatter_.AppendTo(e, line);
    out_->Write(line);
    return {};
  }

 private:
  ConsoleFormatter formatter_{false};
  std::shared_ptr<mockBuffered> out_;
};

}  // namespace

std::size_t mockBuffered::Write(std::string_view p) {
  std::lock_guard<std::mutex> lock(mu);
  // Copies the bytes, so the view need only last for the call. One call makes one element,
  // whatever newlines it holds.
  lines.emplace_back(p);
  return p.size();
}

std::vector<std::string> mockBuffered::GetLogs() const {
  std::lock_guard<std::mutex> lock(mu);
  // The copy is complete before the lock is released, so a caller can walk it while other threads
  // go on writing.
  return lines;
}

void mockBuffered::Clear() {
  std::lock_guard<std::mutex> lock(mu);
  lines.clear();
}

MockLogger::MockLogger() : buffered_(std::make_shared<mockBuffered>()) {
  entry_.logger = std::make_shared<Logger>(-1, Level::Trace, std::make_unique<ConsoleFormatter>(false));
  // The hook and buffered_ hold the same buffer, so a line the hook writes can be read back
  // through buffered_.
  entry_.logger->AddHook(std::make_shared<bufferHook>(buffered_));
}

}  // namespace kit::log
