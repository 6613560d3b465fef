// The console writer hook.
#include "log/writer.h"

#include <functional>

#include "base/env.h"
#include "log/batch_write.h"
#include "log/format.h"

namespace kit::log {
namespace {

// Hands the pieces of a long line to the output's stream.
class PutSink : public LineSink {
 public:
  // Keeps a reference to the caller's function, not a copy, so a sink must not outlive the
  // WriteStream callback that creates it.
  explicit PutSink(const std::function<base::Error(std::string_view)>& put) : put_(put) {}
  base::Error put(std::string_view bytes) override { return put_(bytes); }

 private:
  const std::function<base::Error(std::string_view)>& put_;
};

}  // namespace

std::vector<Level> commonWriter::Levels() const {
  std::vector<Level> out;
  for (Level l : AllLevels()) {
    // Less severe levels have larger values, so kInfo keeps panic through info, and a level past
    // the last one, such as 9, keeps them all.
    if (l <= level) out.push_back(l);
  }
  return out;
}

base::Error commonWriter::Fire(const Entry& e) { return fireAsBatch(*this, e); }

void commonWriter::FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) {
  // The three callbacks are the steps writeBatch combines: append a short entry's line to the
  // buffer, write the gathered lines, and stream one long entry.
  writeBatch(
      batch, failed, [&](const Entry& e, std::string& buf) { return formatter->AppendTo(e, buf); },
      [&](std::string_view lines) -> base::Error {
        // Only the error is passed on; the value of a successful write is dropped.
        if (auto n = w->Write(lines); !n.ok()) return n.error();
        return {};
      },
      [&](const Entry& e, std::string& buf) {
        // In pieces, as one write from its first byte to its last.
        return w->WriteStream([&](const std::function<base::Error(std::string_view)>& put) {
          PutSink sink(put);
          base::Error err = formatter->AppendLong(e, buf, sink);
          // What AppendLong leaves in buf is the part not yet sent, so it must go last to complete
          // the line. After an error it is not sent.
          return err.ok() ? put(buf) : err;
        });
      });
}

std::shared_ptr<commonWriter> newWriter(Level level, bool jsonLog, std::shared_ptr<base::Writer> out,
                                        bool color) {
  std::unique_ptr<Formatter> f;
  if (jsonLog) {
    f = std::make_unique<JSONFormatter>();
  } else {
    f = std::make_unique<ConsoleFormatter>(color);
  }
  return std::make_shared<commonWriter>(level, std::move(f), std::move(out));
}

bool colourFor(const base::Writer& out, std::string_view noColour) {
  // What counts is that the value is not empty, so even NO_COLOR=0 turns colour off on a terminal.
  return out.Terminal() && noColour.empty();
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog, base::Env& env) {
  base::Writer& out = env.standardOutput();
  // Decided once, when the writer is built; newWriter ignores it for JSON lines.
  const bool colour = colourFor(out, env.getEnv("NO_COLOR"));
  // The Env's output outlives every hook: it is borrowed, not shared.
  return newWriter(level, jsonLog, std::shared_ptr<base::Writer>(std::shared_ptr<void>(), &out), colour);
}

}  // namespace kit::log
