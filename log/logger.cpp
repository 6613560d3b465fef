// The leveled logger, entries, and the process-wide default logger with its start-up state and Init.
#include <unistd.h>

#include "base/output.h"
#include "log/format.h"
#include "log/log.h"
#include "log/writer.h"

namespace kit::log {
namespace {

void reportToStderr(std::string_view prefix, const base::Error& err) {
  std::string line;
  line.reserve(prefix.size() + err.text().size() + 1);
  line += prefix;
  line += err.text();
  line += '\n';
  (void)base::os::writeOutput(STDERR_FILENO, line);  // a report that fails has nowhere else to go
}

// Start-up state: console lines, info and above, on standard output, coloured when it is a terminal
// (and NO_COLOR does not say otherwise).
Entry startupDefault() {
  Entry e;
  base::Env& env = base::Env::Default();  // nothing else is known before the runtime sets the logger up
  e.logger = std::make_shared<Logger>(
      STDOUT_FILENO, Level::kInfo,
      std::make_unique<ConsoleFormatter>(colourFor(env.standardOutput(), env.getEnv("NO_COLOR"))));
  e.fields.emplace("logger", std::string("default"));
  return e;
}

// The default logger. Never destroyed, so threads and static destructors may log until the end.
Entry& defaultSlot() {
  // The local static is built once, on first use, so a static initializer in another file that
  // logs early finds it ready.
  static Entry* slot = new Entry(startupDefault());
  return *slot;
}

// Sets up the start-up state while the program starts, before main runs.
[[maybe_unused]] const bool kStartupReady = (defaultSlot(), true);

Logger& loggerOf(const Entry& e) { return e.logger ? *e.logger : *defaultSlot().logger; }

}  // namespace

Logger::Logger(int outFd, Level threshold, std::unique_ptr<Formatter> formatter)
    : outFd_(outFd), threshold_(threshold), formatter_(std::move(formatter)) {}

// An exact match, not a threshold: a hook that lists only info gets no errors.
bool Logger::HookRecord::wants(Level l) const {
  for (Level have : levels) {
    if (have == l) return true;
  }
  return false;
}

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  // Asked once, before mu_ is taken and before `hook` is moved away; levels a hook changes later
  // have no effect.
  std::vector<Level> levels = hook->Levels();
  std::lock_guard<std::mutex> lock(mu_);
  hooks_.push_back({std::move(hook), std::move(levels)});
}

// Works on its own copy, so the time and the mask leave the caller's entry as it was.
void Logger::Write(Entry e) {
  if (!enabled(e.level)) return;
  if (!e.time) e.time = Clock::now();

  // The copy of the level's hook list: on the stack for the usual few hooks.
  constexpr std::size_t kInline = 8;
  Hook* inlineHooks[kInline];
  std::vector<Hook*> manyHooks;
  std::size_t count = 0;
  {
    // Held only while collecting: a hook may log through this logger, and taking the non-recursive
    // mutex again would block it forever.
    std::lock_guard<std::mutex> lock(mu_);
    for (const HookRecord& r : hooks_) {
      if (!r.wants(e.level)) continue;
      if (count < kInline) {
        inlineHooks[count] = r.hook.get();
      } else {
        // The ninth match finds count at 8: the eight inline pointers are copied over first, so
        // manyHooks holds the whole list in order.
        if (count == kInline) manyHooks.assign(inlineHooks, inlineHooks + kInline);
        manyHooks.push_back(r.hook.get());
      }
      ++count;
    }
  }
  applyMask(e);
  Hook* const* hooks = count <= kInline ? inlineHooks : manyHooks.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (base::Error err = hooks[i]->Fire(e); !err.ok()) {
      noteFailure("Failed to fire hook: ", err);
      break;
    }
  }

  if (outFd_ < 0) return;  // discarded: formatting it would show nothing
  // out_ is shared by all calls, so formatting and writing stay under one lock; that also keeps
  // the entries of different threads apart.
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
  if (base::Error err = formatter_->AppendTo(e, out_); !err.ok()) {
    noteFailure("Failed to obtain reader, ", err);
  } else if (base::Error werr = base::os::writeOutput(outFd_, out_); !werr.ok()) {
    noteFailure("Failed to write to log, ", werr);
  }
  // clear() keeps the capacity for the next entry; after a huge one, only the swap gives the
  // memory back.
  if (out_.capacity() > kKeptBuffer) std::string().swap(out_);
}

// Sets times and applies the mask in the caller's own entries, to which `live` then points, so the
// span must stay in place until the return.
void Logger::WriteBatch(std::span<Entry> entries) {
  // The entries that pass the threshold. No thread-local scratch here: a hook may log through this
  // logger while it is fired.
  std::vector<const Entry*> live;
  live.reserve(entries.size());
  std::optional<Clock::time_point> now;
  for (Entry& e : entries) {
    if (!enabled(e.level)) continue;
    if (!e.time) {
      if (!now) now = Clock::now();
      e.time = now;
    }
    applyMask(e);
    live.push_back(&e);
  }
  if (live.empty()) return;

  std::vector<const HookRecord*> records;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const HookRecord& r : hooks_) records.push_back(&r);
  }
  // Each hook gets the entries of its levels that no earlier hook failed on, as a log call would.
  std::vector<bool> stopped(live.size());
  std::vector<const Entry*> batch;
  std::vector<std::size_t> at;  // where each entry of `batch` stands in `live`
  std::vector<HookFailure> failed;
  for (const HookRecord* r : records) {
    batch.clear();
    at.clear();
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (stopped[i] || !r->wants(live[i]->level)) continue;
      batch.push_back(live[i]);
      at.push_back(i);
    }
    if (batch.empty()) continue;
    failed.clear();
    r->hook->FireBatch(batch, failed);
    for (const HookFailure& f : failed) {
      noteFailure("Failed to fire hook: ", f.err);
      // f.index counts in `batch`, not in `live`. With five live entries, the second one stopped
      // and a hook for every level, batch index 1 is live index 2.
      stopped[at[f.index]] = true;
    }
  }

  if (outFd_ < 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
  std::size_t written = 0;
  for (const Entry* e : live) {
    std::size_t mark = out_.size();
    if (base::Error err = formatter_->AppendTo(*e, out_); !err.ok()) {
      noteFailure("Failed to obtain reader, ", err);
      // Drops whatever the formatter appended before it failed; the text of the earlier entries
      // stays.
      out_.resize(mark);
    } else {
      ++written;
    }
  }
  if (base::Error werr = base::os::writeOutput(outFd_, out_); !werr.ok()) {
    // One write carries the whole batch, so its failure is noted once for each entry in it, as
    // separate calls would.
    for (std::size_t i = 0; i < written; ++i) noteFailure("Failed to write to log, ", werr);
  }
  if (out_.capacity() > kKeptBuffer) std::string().swap(out_);
}

void Logger::noteFailure(std::string_view prefix, const base::Error& err) {
  {
    // failedMu_ is apart from mu_ because this runs both with mu_ held (own output) and without it
    // (hooks).
    std::lock_guard<std::mutex> lock(failedMu_);
    if (failedEntries_++ == 0) firstFailure_ = err;
  }
  if (reportEach_) reportToStderr(prefix, err);
}

Logger::Failures Logger::failures() const {
  std::lock_guard<std::mutex> lock(failedMu_);
  return {failedEntries_, firstFailure_};
}

void Logger::applyMask(Entry& e) const {
  if (!mask_) return;
  mask_(e.message);
  for (auto& [key, value] : e.fields) {
    if (auto* text = std::get_if<std::string>(&value)) mask_(*text);
  }
}

// Copies rather than changes: level and message start afresh, and a key that exists already gets
// the new value.
Entry Entry::WithField(std::string key, FieldValue value) const {
  Entry n{logger, fields, time, Level::kInfo, {}};
  n.fields.insert_or_assign(std::move(key), std::move(value));
  return n;
}

Entry Entry::WithFields(const Fields& more) const {
  Entry n{logger, fields, time, Level::kInfo, {}};
  for (const auto& [k, v] : more) n.fields.insert_or_assign(k, v);
  return n;
}

bool Entry::Enabled(Level l) const { return loggerOf(*this).enabled(l); }

void Entry::Log(Level l, std::string message) const {
  const std::shared_ptr<Logger>& lg = logger ? logger : defaultSlot().logger;
  // Checked before the fields are copied, so a disabled call costs no map copy.
  if (!lg->enabled(l)) return;
  lg->Write(Entry{lg, fields, time, l, std::move(message)});
}

void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks) {
  Entry e;
  e.logger = std::make_shared<Logger>(-1, Level::kDebug, std::make_unique<ConsoleFormatter>(false));
  for (auto& h : hooks) e.logger->AddHook(std::move(h));
  e.fields.emplace("logger", std::move(name));
  // Installed once all hooks are on. Entries made earlier keep the former logger alive through
  // their shared_ptr.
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
  // The entry is moved on the next line; the logger lives on through the one that Write holds.
  Logger& lg = *e.logger;
  lg.Write(std::move(e));
}

void LogEntries(std::span<Entry> entries) {
  std::shared_ptr<Logger> original;
  for (Entry& e : entries) {
    if (e.logger) continue;
    if (!original) original = getOriginalLogger();
    e.logger = original;
  }
  for (std::size_t from = 0; from < entries.size();) {
    // Loggers A A B A give the batches [0, 2), [2, 3) and [3, 4): splitting by run, not by logger,
    // keeps the order of the entries.
    std::size_t to = from + 1;
    while (to < entries.size() && entries[to].logger == entries[from].logger) ++to;
    entries[from].logger->WriteBatch(entries.subspan(from, to - from));
    from = to;
  }
}

void Hook::FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // A failure does not keep the following entries from being fired; its index is the place in
    // `batch`.
    if (base::Error err = Fire(*batch[i]); !err.ok()) failed.push_back({i, std::move(err)});
  }
}

namespace detail {
std::string runTogether(const std::vector<Piece>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pieces "a", 1, 2, "b" give "a1 2b": a blank stands only where neither neighbour is text.
    if (i > 0 && !pieces[i - 1].isText && !pieces[i].isText) out += ' ';
    out += pieces[i].text;
  }
  return out;
}
}  // namespace detail

}  // namespace kit::log
