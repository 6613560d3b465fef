// Quote: a text as a double-quoted literal with backslash escapes, the form messages use for values
// that may hold blanks or odd bytes (option errors, help defaults, level and API messages); and the same
// escapes alone, for a log line that must stay one line and carry no escape sequence.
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

// `s` with what Quote escapes of it written as Quote writes it, but without the quotes and with `"` and
// `\` left as they are: every control character (line breaks and escape sequences included), byte that
// is not valid UTF-8 and code point that is not printable becomes visible text.
std::string EscapeControls(std::string_view s);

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
