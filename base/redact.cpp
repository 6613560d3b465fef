#include "base/redact.h"

namespace kit::base {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where the authority ends: the first `/`, `?`, `#`, blank or control character at or after `from`.
std::size_t authorityEnd(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '?' || c == '#' || c <= 0x20 || c == 0x7f) return i;
  }
  return text.size();
}

}  // namespace

std::string HideUserInfo(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    if (sep == 0 || !isSchemeChar(text[sep - 1])) continue;
    std::size_t start = sep + 3;
    std::size_t end = authorityEnd(text, start);
    std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    out.append("***");
    copied = start + at;
    sep = copied;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string WithoutUserInfo(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || !isSchemeChar(url[sep - 1])) return std::string(url);
  const std::size_t start = sep + 3;
  const std::size_t at = url.substr(start, authorityEnd(url, start) - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace kit::base
