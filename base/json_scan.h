// Scanning JSON text (RFC 8259) for the record reader: white space, strings with their escapes decoded,
// numbers and literals, and syntax errors with their line and column. Bad text inside strings is not an
// error: each byte that is not UTF-8 and each lone surrogate escape reads as U+FFFD. Error texts never
// quote the document (it may hold secrets). Used by the JSON reader (json_read.cpp) only.
// A scanner views the text it is given, which must outlive it, and the views it hands out point into
// that text or its own scratch buffer. One scanner per read, one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::base {

// Where a syntax error happened, as its message names it ("while parsing object key").
enum class JSONContext { kValue, kObjectKey, kObjectSeparator, kArray, kObject };

class JSONScanner {
 public:
  explicit JSONScanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_), end_(begin_ + text.size()) {}

  // Skips white space and gives the next byte, or -1 at the end of the text.
  int peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : -1;
  }
  // Consumes the byte that peek() gave.
  void skip() { ++p_; }
  // How many bytes of the text lie behind the cursor.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Scans the string whose opening quote is the next byte. With `keep`, `out` views its decoded text,
  // valid until the next scan; without, the string is only checked. False after a syntax error.
  bool string(JSONContext ctx, bool keep, std::string_view& out);
  // Scans the number that starts at the next byte: `text` views it as written, `integral` says that it
  // has neither fraction nor exponent. False after a syntax error.
  bool number(JSONContext ctx, std::string_view& text, bool& integral);
  // Scans the literal `word` ("true", "false" or "null") whose first byte is the next byte.
  bool literal(JSONContext ctx, std::string_view word);

  // How many elements the array holds from the cursor, which stands at the start of one, to its end:
  // a hint for making room (a text that breaks off gives the count so far). Does not move the cursor.
  std::size_t countElements() const;

  // Fails at the next token, which is not allowed here: "unexpected <token>; expected <expected>", or
  // the token's own fault when it is not a token at all.
  void unexpected(JSONContext ctx, std::string_view expected);
  // Fails when the text begins with a byte-order mark (the text is one value with white space around
  // it, nothing else).
  bool refuseByteOrderMark();

  bool failed() const { return !err_.ok(); }
  const Error& error() const { return err_; }

 private:
  // Records the syntax error `detail` found after reading `count` bytes (one more than the text holds
  // when the text ended early). Only the first error counts.
  bool fail(JSONContext ctx, std::string_view detail, std::size_t count);
  // Fails at the byte at `at` (end_: the text ended).
  bool failAt(JSONContext ctx, std::string_view detail, const unsigned char* at) {
    return fail(ctx, detail, static_cast<std::size_t>(at - begin_) + 1);
  }
  bool hex4(JSONContext ctx, const unsigned char* at, unsigned& cp);

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::string scratch_;  // a string's text when it differs from its bytes in the document
  Error err_;
};

}  // namespace kit::base
