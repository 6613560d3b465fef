// Quoting texts with backslash escapes.
#include "base/quote.h"

#include <algorithm>

#include "base/text.h"

namespace kit::base {
namespace {

// Decodes one UTF-8 sequence at the front of `s`. Gives the code point and its length, or length 0
// when the first byte does not start a valid sequence (overlong forms and surrogates are invalid).
std::pair<char32_t, std::size_t> decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t r;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < n) return {0, 0};
  for (std::size_t i = 1; i < n; i++) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(i) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, n};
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
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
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
  out += '"';
  return out;
}

}  // namespace kit::base
