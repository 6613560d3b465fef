// Error values shared by the whole kit and both programs: a text plus an optional cause.
// Operations return an Error (empty means success) or a Result<T>; nothing throws across modules.
// Wrapping keeps the cause, so callers can ask whether an error was caused by a given value.
// An Error never changes once made: copies share its text and causes (reference-counted), so copies of
// one error are safe from any thread. A Result is a plain value that owns what it holds, used by one
// thread at a time like the T inside it.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kit::base {

class Error {
 public:
  // No error.
  Error() = default;

  // A new error with the given text and no cause.
  static Error New(std::string text) { return Error(std::make_shared<Node>(Node{std::move(text), nullptr})); }

  // A new error with its own full text that keeps `cause` (the text usually embeds the cause's text).
  static Error WithCause(std::string text, const Error& cause) {
    return Error(std::make_shared<Node>(Node{std::move(text), cause.node_}));
  }

  // "prefix: cause text", keeping the cause.
  static Error Wrap(const std::string& prefix, const Error& cause) {
    return WithCause(prefix + ": " + cause.text(), cause);
  }

  bool ok() const { return node_ == nullptr; }

  // The error's text; empty for no error.
  const std::string& text() const {
    static const std::string empty;
    return node_ ? node_->text : empty;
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
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// A new error whose text is formatted with fmt.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// A value or an error. value(), -> and * are only for a Result that is ok(): on one that holds an error
// they reach an empty optional (undefined behaviour), so check first.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) {}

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
