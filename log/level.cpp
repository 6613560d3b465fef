// Level names and level parsing.
#include <array>
#include <cstdint>

#include "log/log.h"

namespace kit::log {
namespace {

constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning",
                                                     "info",  "debug", "trace"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when it is not valid.
std::size_t decodeRune(std::string_view s, char32_t& r) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  r = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i) & 0x3F);
  }
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) || (r >= 0xD800 && r <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// A double-quoted text with backslash escapes: \a \b \f \n \r \t \v \\ \", \xNN for control bytes and
// bytes that are not valid UTF-8, \uNNNN for a few unprintable code points; printable text kept.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t r = 0;
    std::size_t n = decodeRune(s.substr(i), r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (r < 0xA0 || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r));
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

}  // namespace

const std::vector<Level>& AllLevels() {
  static const std::vector<Level> all = {Level::Panic, Level::Fatal, Level::Error, Level::Warning,
                                         Level::Info,  Level::Debug, Level::Trace};
  return all;
}

std::string_view LevelName(Level l) {
  auto n = static_cast<std::uint32_t>(l);
  return n < kNames.size() ? kNames[n] : std::string_view("unknown");
}

Result<Level> ParseLevel(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (equalFold(text, kNames[i])) return static_cast<Level>(i);
  }
  if (equalFold(text, "warn")) return Level::Warning;
  return kit::Error::New("not a valid log level: " + quote(text));
}

}  // namespace kit::log
