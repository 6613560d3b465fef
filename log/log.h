// The process-wide default logger: levels, entries with fields, hooks per level, and the package-level
// logging operations every part of both programs uses.
// Threads: logging (through an Entry, a Logger or the package-level operations) is safe from any thread;
// each Logger serialises its own output under its lock. Hooks are fired on the thread that logs, outside
// that lock, so a Hook must itself be safe from any thread; a hook's failure is counted and reported on
// standard error ("Failed to fire hook: ..."), or only counted (CountFailuresOnly), and logging goes on.
// Init, replaceDefault, SetMask and CountFailuresOnly are set up before threads start,
// then read-only: they change the default slot or the logger without a lock.
// Ownership: the default logger lives in a process-wide slot that is never destroyed, so Default()'s
// reference stays valid until the process ends (threads and static destructors may log to the end); Init
// and replaceDefault overwrite that entry in place. Entries share their Logger (shared_ptr); a Logger
// owns its formatter and shares its hooks, and never closes its output descriptor.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/text.h"

namespace kit::log {

enum class Level : std::uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6
};

// The seven levels, panic first.
const std::vector<Level>& AllLevels();
// "panic" ... "trace"; "unknown" for any other number.
std::string_view LevelName(Level l);
// Case-insensitive: panic, fatal, error, warn and warning, info, debug, trace. Any other text is the
// error "not a valid log level: %q".
base::Result<Level> ParseLevel(std::string_view text);
// The same without the error, for a caller that reads many texts that name no level.
std::optional<Level> levelNamed(std::string_view text);

using FieldValue = std::variant<std::string, bool, std::int64_t, double, base::Error>;
using Fields = std::map<std::string, FieldValue, std::less<>>;
using Clock = std::chrono::system_clock;

class Logger;

// One log call's record. Adding a field yields a new entry; the entry it was made from is unchanged.
// Logging through an entry bound to no logger goes through getOriginalLogger().
struct Entry {
  std::shared_ptr<Logger> logger;  // may be empty (bound later, see LogEntry)
  Fields fields;
  std::optional<Clock::time_point> time;
  Level level = Level::kInfo;
  std::string message;

  Entry WithField(std::string key, FieldValue value) const;
  Entry WithFields(const Fields& more) const;

  // Whether an entry at `l` would pass the threshold of the logger this entry logs through.
  bool Enabled(Level l) const;

  // Logging through the entry: its fields, its logger. An entry of any level, panic and fatal included, is
  // written and the call returns: the process ends only through the runtime, which saves the state first.
  void Log(Level l, std::string message) const;
  template <typename... A>
  void Logf(Level l, fmt::format_string<A...> f, A&&... a) const {
    if (Enabled(l)) Log(l, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kDebug, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kInfo, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Warnf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kWarning, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kError, f, std::forward<A>(a)...);
  }
  // The same with the arguments run together (see RunTogether).
  template <typename... A>
  void LogArgs(Level l, const A&... a) const;
  template <typename... A>
  void Debug(const A&... a) const {
    LogArgs(Level::kDebug, a...);
  }
  template <typename... A>
  void Info(const A&... a) const {
    LogArgs(Level::kInfo, a...);
  }
  template <typename... A>
  void Warn(const A&... a) const {
    LogArgs(Level::kWarning, a...);
  }
  template <typename... A>
  void Error(const A&... a) const {
    LogArgs(Level::kError, a...);
  }
};

// One entry of a batch for which a hook failed: its place in the batch and the error.
struct HookFailure {
  std::size_t index;
  base::Error err;
};

// A hook: told once which levels it wants, then fired for every written entry of those levels.
// Fire and FireBatch may be called from several threads at once.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual base::Error Fire(const Entry& e) = 0;
  // Fires the hook for each entry of `batch`, in order, and appends to `failed` each entry for which it
  // failed, in order. The default calls Fire for one entry after the other; the writers of the kit's own
  // output override it to write the lines of a batch with one write.
  virtual void FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed);
};

// The writers of the kit's own output write a message at least this long from where it stands (see
// Formatter::AppendLong), never copying it into a line buffer, so that a huge line is not held twice.
inline constexpr std::size_t kLongMessage = std::size_t{1} << 20;

// A buffer that a writer keeps for its next lines is let go once it has grown beyond this, so that no
// huge buffer stays around after a batch of long lines.
inline constexpr std::size_t kKeptBuffer = std::size_t{1} << 18;

// Takes the bytes of a line in pieces, for a formatter that must not copy a huge message whole.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual base::Error put(std::string_view bytes) = 0;
};

// Turns an entry into the bytes of one line, or fails.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual base::Result<std::string> Format(const Entry& e) const = 0;
  // Appends the line to `out` (which it may leave partly written on failure). The default calls Format;
  // the kit's formatters override it so that a reused buffer saves an allocation per line.
  virtual base::Error AppendTo(const Entry& e, std::string& out) const {
    auto line = Format(e);
    if (!line.ok()) return line.error();
    out += *line;
    return {};
  }
  // The same line for an entry whose message is too long to be held twice: the formatter may hand what
  // `out` holds, and then the line's bytes, to `sink` in pieces (emptying `out` each time), so that the
  // message is never copied whole; whatever is left at the end stays in `out`. Fails before handing
  // anything to `sink` when the entry cannot be formatted. The default is AppendTo.
  virtual base::Error AppendLong(const Entry& e, std::string& out, LineSink& /*sink*/) const {
    return AppendTo(e, out);
  }
};

// The underlying leveled logger: output file descriptor (-1 discards), threshold, formatter and hooks per
// level, guarded by one lock that is held only while the hook list is copied and while
// the logger's own output is written. Hooks run outside the lock, so two Fire calls may overlap.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  Logger(int outFd, Level threshold, std::unique_ptr<Formatter> formatter);
  // Appends `hook` to the hook list of each level it names. Usually called before logging starts.
  void AddHook(std::shared_ptr<Hook> hook);
  Level threshold() const { return threshold_; }
  bool enabled(Level l) const { return l <= threshold_; }
  // Writes `e` (its level, fields, message; the time is set now when it has none): hooks first, then
  // the logger's own output. Entries above the threshold are dropped before anything is formatted.
  void Write(Entry e);
  // Writes the entries as Write would write each, in order, with the same hooks, levels and failures,
  // but each hook is fired once with all the entries of its levels (FireBatch), and the logger's own
  // output gets them in one write. Entries without a time all get the same time, now.
  void WriteBatch(std::span<Entry> entries);
  // A change made to the message and to every text field of each entry written from now on, before any
  // hook sees it (masking what must never be shown). Set up before threads start, then read-only.
  void SetMask(std::function<void(std::string&)> mask) { mask_ = std::move(mask); }

  // Entries that a hook or the logger's own output failed to write, and the first such failure. Each
  // failure is also reported on standard error as it happens, unless CountFailuresOnly was called: a
  // program whose output has gone away then says once, at its end, how many lines were lost.
  struct Failures {
    std::size_t entries = 0;
    base::Error first;
  };
  Failures failures() const;
  // Set up before threads start, then read-only.
  void CountFailuresOnly() { reportEach_ = false; }

 private:
  // Counts a failed entry and reports it on standard error after `prefix` unless only counting.
  void noteFailure(std::string_view prefix, const base::Error& err);
  void applyMask(Entry& e) const;

  int outFd_;
  Level threshold_;
  std::unique_ptr<Formatter> formatter_;
  // Each hook with the levels it asked for, in the order they were added (so each level's hooks are in
  // that order too). Hooks are never removed and records never change, so a log call copies plain
  // pointers to them under the lock and fires the hooks after releasing it.
  struct HookRecord {
    std::shared_ptr<Hook> hook;
    std::vector<Level> levels;
    bool wants(Level l) const;
  };
  std::deque<HookRecord> hooks_;
  std::mutex mu_;
  std::string out_;  // the logger's own output line, reused under mu_
  std::function<void(std::string&)> mask_;
  bool reportEach_ = true;
  mutable std::mutex failedMu_;  // guards the two below
  std::size_t failedEntries_ = 0;
  base::Error firstFailure_;
};

// Rebuilds the default logger: output discarded, threshold debug, `hooks` added in order, field
// logger = name. Runs once, before other threads exist.
void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks);

// The default logger (an entry carrying the field logger = the logger name).
const Entry& Default();
// The underlying logger behind the default logger.
std::shared_ptr<Logger> getOriginalLogger();
// Makes `e` the default logger and returns the previous one (testsupport's harness installs a MockLogger's
// entry this way). Like Init, only while no other thread logs.
Entry replaceDefault(Entry e);

// The console writer hook on the standard output of `env`, which must outlive it: least severe level
// `level`, JSON lines when `jsonLog`; console lines coloured on a terminal unless NO_COLOR says otherwise.
std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog, base::Env& env);

// Writes a prepared entry at its own level with its own fields; an entry bound to no logger is
// written through getOriginalLogger() without the default logger's fields. Never ends the process.
void LogEntry(Entry e);
// Writes prepared entries, in order, as LogEntry writes each (an entry bound to no logger is bound to
// getOriginalLogger()), for a caller that has many at once: consecutive entries of the same logger go
// through Logger::WriteBatch together, so each writer of the kit's own output writes them in one write.
void LogEntries(std::span<Entry> entries);

namespace detail {
// One argument's default text form and whether it is text (strings are; numbers, flags, errors are not).
struct Piece {
  std::string text;
  bool isText;
};
inline Piece piece(std::string_view s) { return {std::string(s), true}; }
inline Piece piece(const std::string& s) { return {s, true}; }
inline Piece piece(const char* s) { return {s, true}; }
inline Piece piece(const base::Error& e) { return {e.text(), false}; }
inline Piece piece(bool b) { return {b ? "true" : "false", false}; }
// Floats in the short form: exponent form (1e+06, 1.5e-05) below 1e-4 and from 1e6 on.
inline Piece piece(double d) { return {base::floatText(d, base::kShortFloat), false}; }
template <typename T>
Piece piece(const T& v) {
  return {fmt::format("{}", v), false};
}
std::string runTogether(const std::vector<Piece>& pieces);
}  // namespace detail

// Arguments run together: a blank only between two neighbours of which neither is text.
template <typename... A>
std::string RunTogether(const A&... a) {
  return detail::runTogether({detail::piece(a)...});
}

template <typename... A>
void Entry::LogArgs(Level l, const A&... a) const {
  if (Enabled(l)) Log(l, RunTogether(a...));
}

// Package-level operations, forwarding to the default logger.
template <typename... A>
void Debugf(fmt::format_string<A...> f, A&&... a) {
  Default().Debugf(f, std::forward<A>(a)...);
}
template <typename... A>
void Infof(fmt::format_string<A...> f, A&&... a) {
  Default().Infof(f, std::forward<A>(a)...);
}
template <typename... A>
void Warnf(fmt::format_string<A...> f, A&&... a) {
  Default().Warnf(f, std::forward<A>(a)...);
}
template <typename... A>
void Errorf(fmt::format_string<A...> f, A&&... a) {
  Default().Errorf(f, std::forward<A>(a)...);
}
template <typename... A>
void Debug(const A&... a) {
  Default().Debug(a...);
}
template <typename... A>
void Info(const A&... a) {
  Default().Info(a...);
}
template <typename... A>
void Warn(const A&... a) {
  Default().Warn(a...);
}
template <typename... A>
void Error(const A&... a) {
  Default().Error(a...);
}
inline Entry WithField(std::string key, FieldValue value) {
  return Default().WithField(std::move(key), std::move(value));
}
inline Entry WithFields(const Fields& more) { return Default().WithFields(more); }

}  // namespace kit::log
