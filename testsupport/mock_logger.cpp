// The in-memory test logger.
#include "testsupport/mock_logger.h"

#include "log/format.h"

namespace kit::testsupport {
namespace {

// Writes each entry of every level as an uncoloured console line into a mockBuffered.
class BufferHook : public log::Hook {
 public:
  explicit BufferHook(std::shared_ptr<mockBuffered> out) : out_(std::move(out)) {}
  std::vector<log::Level> Levels() const override { return log::AllLevels(); }
  base::Error Fire(const log::Entry& e) override {
    std::string line;
    if (base::Error err = formatter_.AppendTo(e, line); !err.ok()) return err;
    out_->Write(line);
    return {};
  }

 private:
  log::ConsoleFormatter formatter_{false};
  std::shared_ptr<mockBuffered> out_;
};

}  // namespace

std::size_t mockBuffered::Write(std::string_view p) {
  std::lock_guard<std::mutex> lock(mu);
  // Copies the viewed bytes, because the caller's text, such as the local string in Fire, is soon
  // gone. An empty `p` also adds an element.
  lines.emplace_back(p);
  return p.size();
}

std::vector<std::string> mockBuffered::GetLogs() const {
  std::lock_guard<std::mutex> lock(mu);
  // The returned copy is complete before the lock is released.
  return lines;
}

void mockBuffered::Clear() {
  std::lock_guard<std::mutex> lock(mu);
  lines.clear();
}

MockLogger::MockLogger() : buffered_(std::make_shared<mockBuffered>()) {
  // The threshold is trace so that low levels get through; capturing is the work of the hook,
  // which formats with its own formatter.
  entry_.logger =
      std::make_shared<log::Logger>(-1, log::Level::kTrace, std::make_unique<log::ConsoleFormatter>(false));
  entry_.logger->AddHook(std::make_shared<BufferHook>(buffered_));
}

}  // namespace kit::testsupport
