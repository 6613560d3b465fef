// Hexadecimal digits, percent-encoding, ASCII case folding, float texts.
#include "base/text.h"

#include <charconv>
#include <cmath>

namespace kit::base {

void appendHex(std::string& out, std::uint32_t v, int digits, const char* hex) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendPercentEncoded(std::string& out, std::string_view s, const PercentForm& form) {
  out.reserve(out.size() + s.size());
  for (unsigned char c : s) {
    const char ch = static_cast<char>(c);
    if ((isUnreserved(c) && form.encode.find(ch) == std::string_view::npos) ||
        form.keep.find(ch) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && form.blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += form.hex[c >> 4];
      out += form.hex[c & 0xF];
    }
  }
}

std::string percentEncode(std::string_view s, const PercentForm& form) {
  std::string out;
  appendPercentEncoded(out, s, form);
  return out;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

void appendFloat(std::string& out, double v, const FloatForm& form) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest digits of a number below `low` have an exponent below low's, and so on: comparing the
  // magnitude chooses the notation without converting twice.
  char buf[64];
  const double a = std::fabs(v);
  const bool exponent = a != 0 && (a < form.low || a >= form.high);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  if (exponent && form.shortExponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' &&
      buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

std::string floatText(double v, const FloatForm& form) {
  std::string out;
  appendFloat(out, v, form);
  return out;
}

}  // namespace kit::base
