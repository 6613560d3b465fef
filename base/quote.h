// Quote: a text as a double-quoted literal with backslash escapes, the form messages use for values
// that may hold blanks or odd bytes (option errors, help defaults, level and API messages).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit::base {

// `s` in double quotes: \a \b \f \n \r \t \v \\ \" for those characters; other control characters and
// bytes that are not valid UTF-8 as \xNN; other code points that are not printable as \uNNNN or
// \UNNNNNNNN (lower-case hex); printable characters, non-ASCII ones included, as they are.
std::string Quote(std::string_view s);

// Whether the code point is printable: a letter, mark, number, punctuation, symbol or the ASCII blank.
bool IsPrint(char32_t r);

namespace detail {
struct CodeRange {
  std::uint32_t lo, hi;
};
extern const CodeRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;
}  // namespace detail

}  // namespace kit::base
