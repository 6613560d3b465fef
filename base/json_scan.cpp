// Scanning JSON tokens, and syntax errors that say where without quoting the text.
#include "base/json_scan.h"

#include <array>

#include "base/json_utf8.h"

namespace kit::base {
namespace {

// Bytes that a string scan passes over without a second look: printable ASCII but the quote and the
// backslash, and, when the text is only checked, every byte from 0x80 on (bad UTF-8 is no error).
constexpr std::array<bool, 256> plainBytes(bool anyHigh) {
  std::array<bool, 256> t{};
  // Bytes below 0x20 keep their initial false, so both tables stop a scan at a raw control
  // character, which is a syntax error even in skipped text.
  for (int c = 0x20; c < 0x100; ++c) t[c] = c != '"' && c != '\\' && (c < 0x80 || anyHigh);
  return t;
}
constexpr auto kPlainChecked = plainBytes(false);
constexpr auto kPlainSkipped = plainBytes(true);

// The set of the bytes in `bytes`, as a table.
constexpr std::array<bool, 256> byteSet(std::string_view bytes) {
  std::array<bool, 256> t{};
  // Plain char may be signed, and a byte from 0x80 on would then give a negative index.
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at` (at least four bytes), or -1.
int hex4Quiet(const unsigned char* at) {
  // Unlike hex4 this records no error: a malformed escape after a high surrogate is left for the
  // main loop of string() to reach and report at its own position.
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexValue(at[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::string controlCharacterFault(unsigned char c) {
  static constexpr const char* kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                             "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                             "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                             "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  const char* shortForm = c == '\b'   ? " or \\b"
                          : c == '\t' ? " or \\t"
                          : c == '\n' ? " or \\n"
                          : c == '\f' ? " or \\f"
                          : c == '\r' ? " or \\r"
                                      : "";
  return fmt::format("invalid string: control character U+{:04X} ({}) must be escaped to \\u{:04X}{}", c,
                     kNames[c], c, shortForm);
}

const char* contextName(JSONContext ctx) {
  switch (ctx) {
    case JSONContext::kValue:
      return "value";
    case JSONContext::kObjectKey:
      return "object key";
    case JSONContext::kObjectSeparator:
      return "object separator";
    case JSONContext::kArray:
      return "array";
    case JSONContext::kObject:
      return "object";
  }
  return "value";
}

}  // namespace

// Returns false in every case, so a caller can fail and return in one statement. The first error
// stays; later ones are dropped. `count` is the number of bytes up to and including the one at
// fault, and may be one more than the text holds when the input ends early: `seen` keeps the loop
// inside the text while the column still uses the full count.
bool JSONScanner::fail(JSONContext ctx, std::string_view detail, std::size_t count) {
  if (!err_.ok()) return false;
  // The line and column of the last byte read: a line break read starts line 2 at column 0.
  std::size_t seen = std::min(count, static_cast<std::size_t>(end_ - begin_));
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < seen; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  err_ = Errorf(ErrorCode::kDecode,
                "json: parse error at line {}, column {}: syntax error while parsing {} - {}", line,
                count - lineStart, contextName(ctx), detail);
  return false;
}

bool JSONScanner::refuseByteOrderMark() {
  if (end_ - begin_ >= 3 && begin_[0] == 0xEF && begin_[1] == 0xBB && begin_[2] == 0xBF) {
    return fail(JSONContext::kValue, "byte order mark before the value", 1);
  }
  return true;
}

// `at` is the byte after the u. Running into the end of the text counts as a bad digit, and the
// error points at the first byte that is not a hex digit. The caller moves its own cursor on.
bool JSONScanner::hex4(JSONContext ctx, const unsigned char* at, unsigned& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i, ++at) {
    int h = at < end_ ? hexValue(*at) : -1;
    if (h < 0) return failAt(ctx, "invalid string: '\\u' must be followed by 4 hex digits", at);
    cp = cp * 16 + static_cast<unsigned>(h);
  }
  return true;
}

// Expects p_ on the opening quote and moves it past the closing one on success. With `keep`, `out`
// views the input itself when nothing had to be changed, else scratch_, so it must be used before
// a later call refills scratch_. Without `keep` the string is checked, nothing is copied and `out`
// is left alone.
bool JSONScanner::string(JSONContext ctx, bool keep, std::string_view& out) {
  const auto& plain = keep ? kPlainChecked : kPlainSkipped;
  const unsigned char* q = p_ + 1;
  const unsigned char* run = q;  // start of the bytes not yet copied to scratch_
  bool copied = false;
  // Copies the unchanged bytes from run up to q. The first flush of a string drops what an earlier
  // string left in scratch_; `copied` then tells the end of the scan which storage holds the
  // result.
  auto flush = [&] {
    if (!copied) scratch_.clear();
    copied = true;
    scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(q - run));
  };
  for (;;) {
    while (q < end_ && plain[*q]) ++q;
    if (q == end_) return failAt(ctx, "invalid string: missing closing quote", q);
    unsigned char c = *q;
    if (c == '"') break;
    // Reached with `keep` alone, as the other table passes over high bytes. A valid sequence stays
    // in the run and costs no copy.
    if (c >= 0x80) {
      if (std::size_t n = utf8Len(q, static_cast<std::size_t>(end_ - q))) {
        q += n;
        continue;
      }
      // Each bad byte becomes one replacement character, and the run starts again right after it.
      flush();
      scratch_ += kReplacementChar;
      run = ++q;
      continue;
    }
    if (c < 0x20) return failAt(ctx, controlCharacterFault(c), q);
    // A backslash escape.
    if (keep) flush();
    // The flush has to come before this step: with q still on the backslash, the copied run ends
    // just short of it.
    ++q;
    if (q == end_) return failAt(ctx, "invalid string: forbidden character after backslash", q);
    char simple = 0;
    switch (*q) {
      case '"':
      case '\\':
      case '/':
        simple = static_cast<char>(*q);
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        unsigned cp;
        if (!hex4(ctx, q + 1, cp)) return false;
        // Past the u and its four digits.
        q += 5;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate counts only with a low one right after it.
          int low = end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' ? hex4Quiet(q + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
            q += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        if (keep) appendUTF8(scratch_, cp);
        // q is already past the escape, so this skips the shared step below that would move it one
        // byte further.
        run = q;
        continue;
      }
      default:
        return failAt(ctx, "invalid string: forbidden character after backslash", q);
    }
    if (keep) scratch_ += simple;
    run = ++q;
  }
  if (keep) {
    if (copied) {
      // Adds the tail between the last escape or bad byte and the closing quote.
      flush();
      out = scratch_;
    } else {
      out = std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(q - run));
    }
  }
  p_ = q + 1;
  return true;
}

// Expects p_ on a minus sign or a digit, since the first byte is read without an end check. p_
// moves only on success.
bool JSONScanner::number(JSONContext ctx, std::string_view& text, bool& integral) {
  const unsigned char* q = p_;
  auto digits = [&] {
    while (q < end_ && isDigit(*q)) ++q;
  };
  if (*q == '-') ++q;
  if (q == end_ || !isDigit(*q)) return failAt(ctx, "invalid number; expected digit after '-'", q);
  // A leading zero ends the integer part: of 01 just the 0 is taken, and the 1 is left for the
  // caller to meet as an unexpected token.
  if (*q == '0') {
    ++q;
  } else {
    digits();
  }
  // This is about the spelling, not the value: 1.0 and 1e2 are not integral, so the reader refuses
  // them for an integer field.
  integral = true;
  if (q < end_ && *q == '.') {
    integral = false;
    ++q;
    if (q == end_ || !isDigit(*q)) return failAt(ctx, "invalid number; expected digit after '.'", q);
    digits();
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    integral = false;
    ++q;
    if (q < end_ && (*q == '+' || *q == '-')) {
      ++q;
      if (q == end_ || !isDigit(*q))
        return failAt(ctx, "invalid number; expected digit after exponent sign", q);
    } else if (q == end_ || !isDigit(*q)) {
      return failAt(ctx, "invalid number; expected '+', '-', or digit after exponent", q);
    }
    digits();
  }
  text = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
  p_ = q;
  return true;
}

// The error points at the first byte that differs. Bytes after the word are not looked at, so the
// x of nullx is left for the next token.
bool JSONScanner::literal(JSONContext ctx, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (p_ + i == end_ || p_[i] != static_cast<unsigned char>(word[i])) {
      return failAt(ctx, "invalid literal", p_ + i);
    }
  }
  p_ += word.size();
  return true;
}

// Expects p_ at the start of an element, which is why n starts at 1, and looks ahead without
// moving p_. From 1,[2,3],{"a":4}] it returns 3, as commas inside nested containers do not count.
// Malformed text raises no error here; the count just sizes a reservation, and the reader finds
// the fault when it gets there.
std::size_t JSONScanner::countElements() const {
  static constexpr auto kStructural = byteSet("\"[]{},");
  static constexpr auto kEndsStringRun = byteSet("\"\\");
  std::size_t n = 1, depth = 0, i = 0, size = static_cast<std::size_t>(end_ - p_);
  for (;;) {
    while (i < size && !kStructural[p_[i]]) ++i;
    if (i >= size) return n;
    switch (p_[i++]) {
      case '"':
        // On past the closing quote; a backslash takes the byte after it along.
        for (;;) {
          while (i < size && !kEndsStringRun[p_[i]]) ++i;
          if (i >= size) return n;
          if (p_[i] == '"') break;
          // This may step past the end when a backslash is the last byte, so the checks compare
          // with >= and not ==.
          i += 2;
        }
        ++i;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        // A closing bracket at depth 0 belongs to the list being counted.
        if (depth == 0) return n;
        --depth;
        break;
      default:  // a comma
        if (depth == 0) ++n;
        break;
    }
  }
}

// Strings, literals and numbers are scanned first: if the token is itself malformed, that error is
// recorded and the "expected" message is not. Otherwise the position is the token's last byte: in
// [1 true] the error stands at column 7, the e of true.
void JSONScanner::unexpected(JSONContext ctx, std::string_view expected) {
  int c = peek();
  const char* token = nullptr;
  std::string_view text;
  bool integral;
  switch (c) {
    case -1:
      fail(ctx, fmt::format("unexpected end of input; expected {}", expected),
           static_cast<std::size_t>(end_ - begin_) + 1);
      return;
    case '{':
      token = "'{'";
      break;
    case '}':
      token = "'}'";
      break;
    case '[':
      token = "'['";
      break;
    case ']':
      token = "']'";
      break;
    case ':':
      token = "':'";
      break;
    case ',':
      token = "','";
      break;
    case '"':
      if (!string(ctx, false, text)) return;
      fail(ctx, fmt::format("unexpected string literal; expected {}", expected),
           static_cast<std::size_t>(p_ - begin_));
      return;
    case 't':
    case 'f':
    case 'n': {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!literal(ctx, word)) return;
      fail(ctx, fmt::format("unexpected {} literal; expected {}", word, expected),
           static_cast<std::size_t>(p_ - begin_));
      return;
    }
    default:
      if (c == '-' || isDigit(static_cast<unsigned char>(c))) {
        if (!number(ctx, text, integral)) return;
        fail(ctx, fmt::format("unexpected number literal; expected {}", expected),
             static_cast<std::size_t>(p_ - begin_));
      } else {
        failAt(ctx, "invalid literal", p_);
      }
      return;
  }
  // Punctuation has not been consumed, so p_ is still on it and the count needs one more to
  // include it.
  fail(ctx, fmt::format("unexpected {}; expected {}", token, expected),
       static_cast<std::size_t>(p_ - begin_) + 1);
}

}  // namespace kit::base
