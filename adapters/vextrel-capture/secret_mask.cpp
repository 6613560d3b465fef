// The forms of a secret, and the one pass over a line that finds them all.
#include "adapters/vextrel-capture/secret_mask.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/json_utf8.h"
#include "base/redact.h"
#include "base/text.h"

namespace vextrel {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr const char* kHexDigits[] = {kit::base::kHexUpper, kit::base::kHexLower};

// The code points of a valid UTF-8 text; nothing for one that is not valid.
std::optional<std::vector<char32_t>> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = kit::base::utf8Decode(b + i, s.size() - i, cp);
    if (n == 0) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

// How a JSON encoder may write a text: "/" as "\/" or not; characters beyond ASCII as they are or as
// \uXXXX (lower- or upper-case digits, surrogate pairs beyond U+FFFF); <, >, & and U+2028, U+2029 as
// \uXXXX (an encoder that escapes for HTML) or not.
struct JSONStyle {
  bool slash;
  const char* unicode;  // hexadecimal digits for \uXXXX beyond ASCII; nullptr: as they are
  bool html;
};

std::string jsonEscaped(const std::vector<char32_t>& text, const JSONStyle& style) {
  const char* hex = style.unicode ? style.unicode : kHexDigits[1];
  std::string out;
  auto u = [&](char32_t v) {
    out += "\\u";
    kit::base::appendHex(out, v, 4, hex);
  };
  for (char32_t c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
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
      default:
        break;
    }
    if (c == '/' && style.slash) {
      out += "\\/";
    } else if (c < 0x20 || (style.html && (c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029))) {
      u(c);
    } else if (c >= 0x80 && style.unicode) {
      if (c > 0xffff) {
        u(0xd800 + ((c - 0x10000) >> 10));
        u(0xdc00 + ((c - 0x10000) & 0x3ff));
      } else {
        u(c);
      }
    } else {
      kit::base::appendUTF8(out, c);
    }
  }
  return out;
}

// The base64 characters of `bytes` that depend on the bytes from `from` on alone: a character stands
// for six bits, so the first ones also hold bits of the bytes before `from` and the last one may hold
// bits of the bytes that follow; both are left out.
std::string base64Inner(const std::string& bytes, std::size_t from, const char* alphabet) {
  const std::size_t bits = bytes.size() * 8;
  std::string out;
  for (std::size_t i = (from * 8 + 5) / 6; (i + 1) * 6 <= bits; ++i) {
    std::size_t v = 0;
    for (std::size_t b = i * 6; b < i * 6 + 6; ++b) {
      v = v << 1 | ((static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1);
    }
    out += alphabet[v];
  }
  return out;
}

}  // namespace

std::vector<std::string> secretForms(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  for (const char* hex : kHexDigits) {
    for (bool plus : {false, true}) {
      for (std::string_view keep : {"", "/"})  // "/" kept as in a path, or encoded
        forms.push_back(kit::base::percentEncode(secret, {.keep = keep, .blankAsPlus = plus, .hex = hex}));
    }
    // A form as browsers' and Java's encoders write it ("*" kept, "~" encoded, a blank as "+"), and a
    // URI component as JavaScript's encoder writes it ("!'()*" kept).
    forms.push_back(
        kit::base::percentEncode(secret, {.keep = "*", .blankAsPlus = true, .hex = hex, .encode = "~"}));
    forms.push_back(kit::base::percentEncode(secret, {.keep = "!'()*", .hex = hex}));
  }
  // Within a longer text the secret starts at the first, second or third byte of a three-byte group.
  for (const char* alphabet : {kBase64, kBase64URL}) {
    for (std::size_t offset = 0; offset < 3; ++offset) {
      forms.push_back(base64Inner(std::string(offset, '\0') + std::string(secret), offset, alphabet));
    }
  }
  if (auto text = codePoints(secret)) {
    for (bool slash : {false, true}) {
      for (const char* unicode : {static_cast<const char*>(nullptr), kHexDigits[0], kHexDigits[1]}) {
        for (bool html : {false, true}) forms.push_back(jsonEscaped(*text, {slash, unicode, html}));
      }
    }
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  std::erase(forms, std::string());
  return forms;
}

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::string& f : secretForms(s)) forms_.push_back(std::move(f));
  }
  std::size_t shortest = forms_.empty() ? 0 : forms_[0].size();
  for (const std::string& f : forms_) {
    const auto first = static_cast<unsigned char>(f[0]);
    byFirst_[first].push_back(&f);
    if (f.size() == 1) {
      single_.set(first);
    } else {
      pairs_.set(first << 8 | static_cast<unsigned char>(f[1]));
    }
    shortest = std::min(shortest, f.size());
    for (std::size_t j = 0; j + 1 < f.size(); ++j) {
      inner_.set(static_cast<unsigned char>(f[j]) << 8 | static_cast<unsigned char>(f[j + 1]));
    }
  }
  if (shortest >= 3) step_ = shortest - 1;
  // At a place where several forms start, the longest is the one replaced.
  for (auto& bucket : byFirst_) {
    std::stable_sort(bucket.begin(), bucket.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  }
}

bool SecretMask::mayHold(const unsigned char* b, std::size_t n) const {
  if (step_ == 0) return true;
  for (std::size_t p = 0; p + 1 < n; p += step_) {
    if (inner_[b[p] << 8 | b[p + 1]]) return true;
  }
  return false;
}

// The longest form that starts at b[i] (its length), or 0.
std::size_t SecretMask::longestAt(const unsigned char* b, std::size_t n, std::size_t i) const {
  const unsigned c = b[i];
  if (!single_[c] && (i + 1 == n || !pairs_[c << 8 | b[i + 1]])) return 0;
  for (const std::string* f : byFirst_[c]) {
    if (f->size() <= n - i && std::memcmp(f->data(), b + i, f->size()) == 0) return f->size();
  }
  return 0;
}

void SecretMask::apply(std::string& text) const {
  if (forms_.empty()) return;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (!mayHold(b, n)) return;  // most lines
  std::string out;             // built only once a form is found
  std::size_t copied = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t len = longestAt(b, n, i);
    if (len == 0) {
      ++i;
      continue;
    }
    // Forms that start inside this one and reach beyond it (secrets that overlap) are masked with it:
    // the union of the matches becomes one "***".
    std::size_t end = i + len;
    for (std::size_t j = i + 1; j < end; ++j) end = std::max(end, j + longestAt(b, n, j));
    out.append(text, copied, i - copied).append("***");
    i = copied = end;
  }
  if (copied == 0) return;
  text = std::move(out.append(text, copied));
}

std::function<void(std::string&)> lineMask(const std::vector<std::string>& secrets) {
  auto mask = std::make_shared<const SecretMask>(secrets);
  return [mask](std::string& text) {
    mask->apply(text);
    if (text.find("://") != std::string::npos) text = kit::base::HideUserInfo(text);
  };
}

}  // namespace vextrel
