// A logger for tests that keeps its formatted lines in memory instead of writing them anywhere: a test
// double, linked into test programs only. Install its entry with log::replaceDefault to capture what the
// package-level operations log. Logging through it is safe from any thread: the captured lines sit behind
// their own lock, and GetLogs hands out a copy. Its entry and logger share the buffer, so entries copied out
// of it (WithField) keep capturing after the MockLogger itself is gone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace kit::testsupport {

// The captured writes, one element per write, in order.
class mockBuffered {
 public:
  // Appends `p` as one element; returns its length (it cannot fail).
  std::size_t Write(std::string_view p);
  // A copy of the elements so far; later writes do not change it.
  std::vector<std::string> GetLogs() const;
  void Clear();

 private:
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

// Every entry at any level up to trace is captured as its console line without colour, e.g.
// "2023-03-13 15:03:53.0420 UTC [unknown] INFO: text\n" (no logger field unless one is added).
class MockLogger {
 public:
  MockLogger();

  std::vector<std::string> GetLogs() const { return buffered_->GetLogs(); }
  void Reset() { buffered_->Clear(); }

  // The entry (no fields) through which everything below logs, and its logger.
  const log::Entry& entry() const { return entry_; }
  std::shared_ptr<log::Logger> logger() const { return entry_.logger; }

  template <typename... A>
  void Debug(const A&... a) const {
    entry_.Debug(a...);
  }
  template <typename... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const {
    entry_.Debugf(f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Error(const A&... a) const {
    entry_.Error(a...);
  }
  template <typename... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const {
    entry_.Errorf(f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Info(const A&... a) const {
    entry_.Info(a...);
  }
  template <typename... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const {
    entry_.Infof(f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Log(log::Level l, const A&... a) const {
    entry_.LogArgs(l, a...);
  }
  template <typename... A>
  void Logf(log::Level l, fmt::format_string<A...> f, A&&... a) const {
    entry_.Logf(l, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Warn(const A&... a) const {
    entry_.Warn(a...);
  }
  template <typename... A>
  void Warnf(fmt::format_string<A...> f, A&&... a) const {
    entry_.Warnf(f, std::forward<A>(a)...);
  }
  log::Entry WithField(std::string key, log::FieldValue value) const {
    return entry_.WithField(std::move(key), std::move(value));
  }
  log::Entry WithFields(const log::Fields& more) const { return entry_.WithFields(more); }

 private:
  std::shared_ptr<mockBuffered> buffered_;
  log::Entry entry_;
};

}  // namespace kit::testsupport
