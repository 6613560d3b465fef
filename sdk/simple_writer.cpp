// The bare-message log hook.
#include "sdk/simple_writer.h"

#include <unistd.h>

namespace kit::sdk {
namespace {

bool endsLine(std::string_view msg) { return !msg.empty() && msg.back() == '\n'; }

}  // namespace

std::vector<log::Level> simpleWriter::Levels() const { return log::AllLevels(); }

base::Error simpleWriter::Fire(const log::Entry& e) {
  const log::Entry* one = &e;
  std::vector<log::HookFailure> failed;
  FireBatch({&one, 1}, failed);
  return failed.empty() ? base::Error() : std::move(failed[0].err);
}

void simpleWriter::FireBatch(std::span<const log::Entry* const> batch,
                             std::vector<log::HookFailure>& failed) {
  thread_local std::string buf;
  for (std::size_t from = 0; from < batch.size();) {
    std::string_view msg = batch[from]->message;
    if (msg.size() >= log::kLongMessage) {
      // Written from where it stands, its line break with it.
      const std::string_view parts[] = {msg, endsLine(msg) ? "" : "\n"};
      if (auto n = w->WriteParts(parts); !n.ok()) failed.push_back({from, n.error()});
      ++from;
      continue;
    }
    // The messages up to the next long one, gathered into one buffer and written with one write.
    buf.clear();
    std::size_t to = from;
    for (; to < batch.size() && batch[to]->message.size() < log::kLongMessage; ++to) {
      buf += batch[to]->message;
      if (!endsLine(batch[to]->message)) buf += '\n';
    }
    if (auto n = w->Write(buf); !n.ok()) {
      for (std::size_t i = from; i < to; ++i) failed.push_back({i, n.error()});
    }
    from = to;
  }
  if (buf.capacity() > log::kKeptBuffer) std::string().swap(buf);  // keep no huge buffer around
}

std::shared_ptr<simpleWriter> newSimpleWriter() {
  return std::make_shared<simpleWriter>(std::make_shared<base::FdWriter>(STDOUT_FILENO));
}

}  // namespace kit::sdk
