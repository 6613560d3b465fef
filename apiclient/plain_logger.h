// The plain line logger of the API client: each message becomes one line "YYYY/MM/DD HH:MM:SS message"
// (local time) written with one write(2). DoReq writes its retry lines through it, on standard error by
// default; tests point it at another file descriptor, which stays theirs (the logger never closes it).
// Safe from any thread: it keeps only the descriptor and takes no lock (not the shared outputs' lock of
// base/output.h); a line is one write(2), continued only when the system takes part of it.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace kit::apiclient {

class PlainLogger {
 public:
  explicit PlainLogger(int fd = 2) : fd_(fd) {}

  // Writes the line; a failed write is dropped (there is nowhere left to report it).
  void Print(std::string_view message) const;

  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) const {
    Print(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  int fd_;
};

}  // namespace kit::apiclient
