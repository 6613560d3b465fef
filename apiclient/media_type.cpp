// Media type parsing after the MIME rules: token "/" token, then "; name=value" parameters whose value
// is a token or a quoted string.
#include "apiclient/media_type.h"

#include <set>

#include "base/text.h"

namespace kit::apiclient {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool isTokenChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits the leading token off `s`.
std::string_view consumeToken(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  std::string_view tok = s.substr(0, i);
  s.remove_prefix(i);
  return tok;
}

// Splits a leading quoted string off `s`; false when `s` holds no complete one.
bool consumeQuoted(std::string_view& s) {
  if (s.empty() || s[0] != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\\') ++i;
  }
  return false;
}

// Splits one "; name=value" parameter off `s`; an empty name when there is none.
std::string consumeParam(std::string_view& s) {
  std::string_view rest = trimLeft(s);
  if (rest.empty() || rest[0] != ';') return {};
  rest = trimLeft(rest.substr(1));
  std::string name = base::asciiLower(consumeToken(rest));
  if (name.empty()) return {};
  rest = trimLeft(rest);
  if (rest.empty() || rest[0] != '=') return {};
  rest = trimLeft(rest.substr(1));
  if (!consumeQuoted(rest) && consumeToken(rest).empty()) return {};
  s = rest;
  return name;
}

}  // namespace

base::Result<std::string> ParseMediaType(std::string_view value) {
  std::string_view base = value.substr(0, value.find(';'));
  std::string mediaType = base::asciiLower(trim(base));
  std::string_view rest = mediaType;
  if (consumeToken(rest).empty()) return base::Error::New(base::ErrorCode::kInvalid, "mime: no media type");
  if (!rest.empty()) {
    if (rest[0] != '/')
      return base::Error::New(base::ErrorCode::kInvalid, "mime: expected slash after first token");
    rest.remove_prefix(1);
    if (consumeToken(rest).empty())
      return base::Error::New(base::ErrorCode::kInvalid, "mime: expected token after slash");
    if (!rest.empty())
      return base::Error::New(base::ErrorCode::kInvalid, "mime: unexpected content after media subtype");
  }
  std::string_view params = value.substr(base.size());
  std::set<std::string> seen;
  while (!(params = trimLeft(params)).empty()) {
    std::string name = consumeParam(params);
    if (name.empty()) {
      if (trim(params) == ";") break;  // a trailing semicolon is allowed
      return base::Error::New(base::ErrorCode::kInvalid, "mime: invalid media parameter");
    }
    if (!seen.insert(name).second)
      return base::Error::New(base::ErrorCode::kInvalid, "mime: duplicate parameter name");
  }
  return mediaType;
}

}  // namespace kit::apiclient
