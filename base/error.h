// Error values shared by the whole kit and both programs: a code saying what kind of failure it is, a text,
// and an optional cause. Operations return an Error (ok() when it holds none) or a Result<T>; nothing
// throws across modules. Callers branch on an error's code, never on its text; texts are for people.
// Wrapping keeps the cause and, unless a new code is given, the cause's code; callers can also ask whether
// an error was caused by a given value.
// An Error never changes once made: copies share its text and causes (reference-counted), so copies of
// one error are safe from any thread. A Result is a plain value that owns what it holds, used by one
// thread at a time like the T inside it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kit::base {

// What kind of failure an error is: the one thing callers branch on. Each code is set where the error is
// made (see ARCHITECTURE.md, "Errors").
enum class ErrorCode : std::uint8_t {
  kOk,              // no error: only an Error that holds none has it
  kUnknown,         // a failure of none of the kinds below
  kIO,              // reading or writing failed: a file, a pipe, an output, a transfer
  kNotFound,        // what was named is not there: a file (ENOENT), a GitHub object (404, NOT_FOUND)
  kExists,          // what was to be made is there already: a file or a link of that name (EEXIST)
  kPermission,      // refused for want of rights: EACCES, EPERM, EROFS, GitHub's 403 and FORBIDDEN
  kAuthentication,  // the credentials were not accepted: GitHub's 401
  kRateLimited,     // the other side asks to come back later: GitHub's rate limits
  kUnavailable,     // the other side cannot serve now (a refused connection, nothing sent; a 5xx answer)
  kNoAnswer,        // the connection was reset or closed before an answer: the request may have been done
  kDecode,          // text that does not read as what it should be: JSON syntax, an answer not decoded
  kInvalid,         // a value that is not allowed: an option, a state value, a URL, a request
  kCancelled,       // the work was called off: a cancel signal, or -h asking for the help text instead
  kInternal,        // a fault of the program itself: a result made from no error, a client not set up
};

// [[nodiscard]]: an error dropped on the floor is a failure nobody hears of; a call whose error may be
// ignored says why beside a (void) cast.
class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A new error with the given code and text and no cause. A code of kOk is taken as kInternal: an
  // error is never made with the code of no error.
  static Error New(ErrorCode code, std::string text) {
    return Error(std::make_shared<Node>(Node{failed(code), std::move(text), nullptr}));
  }

  // A new error with its own full text that keeps `cause` (the text usually embeds the cause's text) and
  // the cause's code (kUnknown when `cause` holds no error).
  static Error WithCause(std::string text, const Error& cause) {
    return WithCause(cause.ok() ? ErrorCode::kUnknown : cause.code(), std::move(text), cause);
  }
  // The same with a code of its own.
  static Error WithCause(ErrorCode code, std::string text, const Error& cause) {
    return Error(std::make_shared<Node>(Node{failed(code), std::move(text), cause.node_}));
  }

  // "prefix: cause text", keeping the cause and its code.
  static Error Wrap(const std::string& prefix, const Error& cause) {
    return WithCause(prefix + ": " + cause.text(), cause);
  }
  // The same with a code of its own.
  static Error Wrap(ErrorCode code, const std::string& prefix, const Error& cause) {
    return WithCause(code, prefix + ": " + cause.text(), cause);
  }

  // True when this holds no error.
  bool ok() const { return node_ == nullptr; }

  // The kind of failure; kOk for no error.
  ErrorCode code() const { return node_ ? node_->code : ErrorCode::kOk; }

  // The error's text; empty for no error.
  const std::string& text() const {
    static const std::string kEmpty;
    return node_ ? node_->text : kEmpty;
  }

  // The direct cause, or no error.
  Error cause() const { return node_ ? Error(node_->cause) : Error(); }

  // True when this error is `target` itself or has it somewhere in its chain of causes.
  bool is(const Error& target) const {
    for (auto n = node_; n; n = n->cause) {
      if (n == target.node_) return true;
    }
    return false;
  }

 private:
  struct Node {
    ErrorCode code;
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  static ErrorCode failed(ErrorCode code) { return code == ErrorCode::kOk ? ErrorCode::kInternal : code; }
  std::shared_ptr<const Node> node_;
};

// A new error with the given code whose text is formatted with fmt.
template <typename... Args>
Error Errorf(ErrorCode code, fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(code, fmt::format(f, std::forward<Args>(args)...));
}

// The text of the error a Result is given when it is made from no error.
inline constexpr const char* kResultWithoutError =
    "internal error: a result was made from no error and no value";

// A value or an error. value(), -> and * are only for a Result that is ok(): on one that holds an error
// they reach an empty optional (undefined behaviour), so check first.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // Holds `err`. A Result made from no error would hold neither a value nor an error: it holds the
  // error kResultWithoutError (kInternal) instead, so it can never pass for a success.
  Result(Error err)
      : err_(err.ok() ? Error::New(ErrorCode::kInternal, kResultWithoutError) : std::move(err)) {}

  bool ok() const { return err_.ok(); }
  const Error& error() const { return err_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace kit::base

// An error prints as its text.
template <>
struct fmt::formatter<kit::base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const kit::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
