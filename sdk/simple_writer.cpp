// The bare-message log hook.
#include "sdk/simple_writer.h"

#include "log/batch_write.h"

namespace kit::sdk {
namespace {

// An empty message counts as not ending a line, so it gets a break of its own; the test for it
// also keeps back() off an empty view.
bool endsLine(std::string_view msg) { return !msg.empty() && msg.back() == '\n'; }

}  // namespace

std::vector<log::Level> simpleWriter::Levels() const { return log::AllLevels(); }

// Has no formatting of its own: the text and its line break are decided in FireBatch.
base::Error simpleWriter::Fire(const log::Entry& e) { return log::fireAsBatch(*this, e); }

void simpleWriter::FireBatch(std::span<const log::Entry* const> batch,
                             std::vector<log::HookFailure>& failed) {
  log::writeBatch(
      batch, failed,
      [](const log::Entry& e, std::string& buf) {
        buf += e.message;
        if (!endsLine(e.message)) buf += '\n';
        return base::Error();
      },
      [&](std::string_view lines) -> base::Error {
        // Only the error is passed on; the count of bytes written is dropped.
        if (auto n = w->Write(lines); !n.ok()) return n.error();
        return {};
      },
      [&](const log::Entry& e, std::string&) -> base::Error {
        // Written from where it stands, its line break with it.
        const std::string_view parts[] = {e.message, endsLine(e.message) ? "" : "\n"};
        // Both parts go out in one call, so the message needs no copy in a buffer to get its
        // break.
        if (auto n = w->WriteParts(parts); !n.ok()) return n.error();
        return {};
      });
}

}  // namespace kit::sdk
