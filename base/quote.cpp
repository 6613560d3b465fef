// Quoting texts with backslash escapes.
#include "base/quote.h"

#include <algorithm>

#include "base/json_utf8.h"
#include "base/text.h"

namespace kit::base {
namespace {

// Decodes one UTF-8 sequence at the front of `s`, which is not empty. Gives the code point and its length,
// or length 0 when the first byte does not start a valid sequence (overlong forms and surrogates are
// invalid).
std::pair<char32_t, std::size_t> decodeRune(std::string_view s) {
  char32_t r = 0;
  const std::size_t n = utf8Decode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), r);
  return {r, n};
}

// Appends `s` with its control characters, invalid bytes and unprintable code points escaped, and, with
// `quoted`, its double quotes and backslashes too.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  while (!s.empty()) {
    auto [r, n] = decodeRune(s);
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    std::string_view bytes = s.substr(0, n);
    s.remove_prefix(n);
    switch (r) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        continue;
      case '\\':
        out += quoted ? "\\\\" : "\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(r)) {
      out += bytes;
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
  }
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto* end = detail::kPrintableRanges + detail::kPrintableRangeCount;
  const auto* it = std::upper_bound(detail::kPrintableRanges, end, static_cast<std::uint32_t>(r),
                                    [](std::uint32_t v, const detail::CodeRange& cr) { return v < cr.lo; });
  return it != detail::kPrintableRanges && r <= std::prev(it)->hi;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

}  // namespace kit::base
