// The process-wide default logger: levels, entries with fields, hooks per level, and the package-level
// logging operations every part of both programs uses. Safe to log from several threads; Init runs
// once, on the main thread, before other threads start.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/error.h"

namespace kit::log {

enum class Level : std::uint32_t { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// The seven levels, panic first.
const std::vector<Level>& AllLevels();
// "panic" ... "trace"; "unknown" for any other number.
std::string_view LevelName(Level l);
// Case-insensitive: panic, fatal, error, warn and warning, info, debug, trace. Any other text is the
// error "not a valid log level: %q".
Result<Level> ParseLevel(std::string_view text);

using FieldValue = std::variant<std::string, bool, std::int64_t, double, kit::Error>;
using Fields = std::map<std::string, FieldValue, std::less<>>;
using Clock = std::chrono::system_clock;

class Logger;

// One log call's record. Adding a field yields a new entry; the entry it was made from is unchanged.
struct Entry {
  std::shared_ptr<Logger> logger;  // may be empty (bound later, see LogEntry)
  Fields fields;
  std::optional<Clock::time_point> time;
  Level level = Level::Info;
  std::string message;

  Entry WithField(std::string key, FieldValue value) const;
  Entry WithFields(const Fields& more) const;

  // Logging through the entry: its fields, its logger.
  void Log(Level l, std::string message) const;
  template <typename... A>
  void Logf(Level l, fmt::format_string<A...> f, A&&... a) const {
    Log(l, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const { Log(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
  template <typename... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const { Log(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
  template <typename... A>
  void Warnf(fmt::format_string<A...> f, A&&... a) const { Log(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
  template <typename... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const { Log(Level::Error, fmt::format(f, std::forward<A>(a)...)); }
};

// A hook: told once which levels it wants, then fired for every written entry of those levels.
// Fire may be called from several threads at once.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual kit::Error Fire(const Entry& e) = 0;
};

// Turns an entry into the bytes of one line, or fails.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual Result<std::string> Format(const Entry& e) const = 0;
};

// The underlying leveled logger: output file descriptor (-1 discards), threshold, formatter, hooks per
// level and exit action, guarded by one lock that is held only while the hook list is copied and while
// the logger's own output is written.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  Logger(int outFd, Level threshold, std::unique_ptr<Formatter> formatter);
  void AddHook(std::shared_ptr<Hook> hook);
  Level threshold() const { return threshold_; }
  // Writes `e` (its level, fields, message; the time is set now when it has none): hooks first, then
  // the logger's own output. Entries above the threshold are dropped before anything is formatted.
  void Write(Entry e);
  // Ends the process with `code` (replaceable in tests).
  void Exit(int code);
  void setExitAction(void (*fn)(int)) { exit_ = fn; }

 private:
  int outFd_;
  Level threshold_;
  std::unique_ptr<Formatter> formatter_;
  std::map<Level, std::vector<std::shared_ptr<Hook>>> hooks_;
  void (*exit_)(int);
  std::mutex mu_;
};

// Rebuilds the default logger: output discarded, threshold debug, `hooks` added in order, field
// logger = name. Runs once, before other threads exist.
void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks);

// The default logger (an entry carrying the field logger = the logger name).
const Entry& Default();
// The underlying logger behind the default logger.
std::shared_ptr<Logger> getOriginalLogger();

// The console writer hook on standard output: least severe level `level`, JSON lines when `jsonLog`.
std::shared_ptr<Hook> NewConsoleWriter(Level level, bool jsonLog);

// Writes a prepared entry at its own level with its own fields; an entry bound to no logger is
// written through getOriginalLogger() without the default logger's fields. Never ends the process.
void LogEntry(Entry e);

namespace detail {
// One argument's default text form and whether it is text (strings are; numbers, flags, errors are not).
struct Piece {
  std::string text;
  bool isText;
};
inline Piece piece(std::string_view s) { return {std::string(s), true}; }
inline Piece piece(const std::string& s) { return {s, true}; }
inline Piece piece(const char* s) { return {s, true}; }
inline Piece piece(const kit::Error& e) { return {e.text(), false}; }
inline Piece piece(bool b) { return {b ? "true" : "false", false}; }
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

// Package-level operations, forwarding to the default logger.
template <typename... A>
void Debugf(fmt::format_string<A...> f, A&&... a) { Default().Log(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void Infof(fmt::format_string<A...> f, A&&... a) { Default().Log(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void Warnf(fmt::format_string<A...> f, A&&... a) { Default().Log(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void Errorf(fmt::format_string<A...> f, A&&... a) { Default().Log(Level::Error, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void Debug(const A&... a) { Default().Log(Level::Debug, RunTogether(a...)); }
template <typename... A>
void Info(const A&... a) { Default().Log(Level::Info, RunTogether(a...)); }
template <typename... A>
void Warn(const A&... a) { Default().Log(Level::Warning, RunTogether(a...)); }
template <typename... A>
void Error(const A&... a) { Default().Log(Level::Error, RunTogether(a...)); }
inline Entry WithField(std::string key, FieldValue value) { return Default().WithField(std::move(key), std::move(value)); }

}  // namespace kit::log
