// UTF-8 checks, decoding and encoding shared by the JSON reader and writer, quoting and vextrel-capture's
// secret forms: all treat each byte that does not start a valid sequence as one bad character, so text
// read and text written agree.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace kit::base {

// Length (1 to 4) of the valid UTF-8 sequence at s[0] among the n > 0 bytes at s, or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and code points beyond U+10FFFF included).
inline std::size_t utf8Len(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of the valid UTF-8 sequence at s[0] among the n > 0 bytes at s, stored in `cp`, and its
// length; 0 (and `cp` untouched) where utf8Len finds no valid sequence.
inline std::size_t utf8Decode(const unsigned char* s, std::size_t n, char32_t& cp) {
  const std::size_t len = utf8Len(s, n);
  if (len == 0) return 0;
  char32_t r = len == 1 ? s[0] : s[0] & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) r = r << 6 | (s[k] & 0x3f);
  cp = r;
  return len;
}

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF) to `out`.
inline void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// U+FFFD, the replacement character, in UTF-8.
inline constexpr char kReplacementChar[] = "\xEF\xBF\xBD";

}  // namespace kit::base
