// The leveled logger, entries, and the process-wide default logger with its start-up state and Init.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "log/format.h"
#include "log/log.h"
#include "log/writer.h"

namespace kit::log {
namespace {

void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void reportToStderr(std::string_view prefix, const kit::Error& err) {
  std::string line;
  line.reserve(prefix.size() + err.text().size() + 1);
  line += prefix;
  line += err.text();
  line += '\n';
  (void)writeAll(STDERR_FILENO, line);
}

// Start-up state: console lines, info and above, on standard output, coloured when it is a terminal.
Entry startupDefault() {
  Entry e;
  e.logger = std::make_shared<Logger>(STDOUT_FILENO, Level::Info,
                                      std::make_unique<ConsoleFormatter>(isatty(STDOUT_FILENO) == 1));
  e.fields.emplace("logger", std::string("default"));
  return e;
}

// The default logger. Never destroyed, so threads and static destructors may log until the end.
Entry& defaultSlot() {
  static Entry* slot = new Entry(startupDefault());
  return *slot;
}

// Sets up the start-up state while the program starts, before main runs.
[[maybe_unused]] const bool startupReady = (defaultSlot(), true);

Logger& loggerOf(const Entry& e) { return e.logger ? *e.logger : *defaultSlot().logger; }

}  // namespace

Logger::Logger(int outFd, Level threshold, std::unique_ptr<Formatter> formatter)
    : outFd_(outFd), threshold_(threshold), formatter_(std::move(formatter)), exit_(endProcess) {}

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  std::vector<Level> levels = hook->Levels();
  std::lock_guard<std::mutex> lock(mu_);
  for (Level l : levels) hooks_[l].push_back(hook);
}

void Logger::Write(Entry e) {
  if (!enabled(e.level)) return;
  if (!e.time) e.time = Clock::now();

  // The copy of the level's hook list: on the stack for the usual few hooks.
  constexpr std::size_t kInline = 8;
  Hook* inlineHooks[kInline];
  std::vector<Hook*> manyHooks;
  Hook** hooks = inlineHooks;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hooks_.find(e.level);
    if (it != hooks_.end()) {
      count = it->second.size();
      if (count > kInline) {
        manyHooks.resize(count);
        hooks = manyHooks.data();
      }
      for (std::size_t i = 0; i < count; ++i) hooks[i] = it->second[i].get();
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (kit::Error err = hooks[i]->Fire(e)) {
      reportToStderr("Failed to fire hook: ", err);
      break;
    }
  }

  if (outFd_ < 0) return;  // discarded: formatting it would show nothing
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
  if (kit::Error err = formatter_->AppendTo(e, out_)) {
    reportToStderr("Failed to obtain reader, ", err);
  } else if (kit::Error werr = writeAll(outFd_, out_)) {
    reportToStderr("Failed to write to log, ", werr);
  }
  if (out_.capacity() > (std::size_t{1} << 16)) std::string().swap(out_);
}

void Logger::Exit(int code) { exit_(code); }

Entry Entry::WithField(std::string key, FieldValue value) const {
  Entry n{logger, fields, time, Level::Info, {}};
  n.fields.insert_or_assign(std::move(key), std::move(value));
  return n;
}

Entry Entry::WithFields(const Fields& more) const {
  Entry n{logger, fields, time, Level::Info, {}};
  for (const auto& [k, v] : more) n.fields.insert_or_assign(k, v);
  return n;
}

bool Entry::Enabled(Level l) const { return loggerOf(*this).enabled(l); }

void Entry::Log(Level l, std::string message) const {
  const std::shared_ptr<Logger>& lg = logger ? logger : defaultSlot().logger;
  if (!lg->enabled(l)) return;
  lg->Write(Entry{lg, fields, time, l, std::move(message)});
}

void Entry::exitProcess() const { loggerOf(*this).Exit(1); }

void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks) {
  Entry e;
  e.logger = std::make_shared<Logger>(-1, Level::Debug, std::make_unique<ConsoleFormatter>(false));
  for (auto& h : hooks) e.logger->AddHook(std::move(h));
  e.fields.emplace("logger", std::move(name));
  defaultSlot() = std::move(e);
}

const Entry& Default() { return defaultSlot(); }

std::shared_ptr<Logger> getOriginalLogger() { return defaultSlot().logger; }

Entry replaceDefault(Entry e) {
  std::swap(defaultSlot(), e);
  return e;
}

void LogEntry(Entry e) {
  if (!e.logger) e.logger = getOriginalLogger();
  Logger& lg = *e.logger;
  lg.Write(std::move(e));
}

namespace detail {
std::string runTogether(const std::vector<Piece>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !pieces[i - 1].isText && !pieces[i].isText) out += ' ';
    out += pieces[i].text;
  }
  return out;
}
}  // namespace detail

}  // namespace kit::log
