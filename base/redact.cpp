#include "base/redact.h"

#include <optional>

#include "base/text.h"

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

// Whether `host` can be shown as a host: letters, digits, "-", "." and "_" (names, IPv4 addresses) or an
// IPv6 address in brackets; never empty.
bool looksLikeHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    for (char c : host) {
      if (hexValue(c) < 0 && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
    if (!name) return false;
  }
  return true;
}

// The user information of the URL whose "://" is at `sep` of `text`: from after the "://" up to the last
// "@" before the authority ends. None when no scheme character precedes the "://" or there is no "@".
struct Span {
  std::size_t start, end;
};
std::optional<Span> userInfoAt(std::string_view text, std::size_t sep) {
  if (sep == 0 || !isSchemeChar(text[sep - 1])) return std::nullopt;
  const std::size_t start = sep + 3;
  const std::size_t at = text.substr(start, authorityEnd(text, start) - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return Span{start, start + at};
}

}  // namespace

std::string SchemeAndHost(std::string_view value) {
  std::string_view rest = value;
  std::string scheme;
  std::size_t colon = value.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view word = value.substr(0, colon);
    bool isScheme = (word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z');
    for (char c : word) isScheme = isScheme && isSchemeChar(c);
    // "host:port" has no scheme: a scheme is followed by slashes (or by backslashes, a common typo).
    std::string_view after = value.substr(colon + 1);
    if (isScheme && !after.empty() && (after[0] == '/' || after[0] == '\\')) {
      scheme = asciiLower(word);
      rest = after;
    }
  }
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  // The user information ends at the last "@": a password may hold "/", "?", "#" or a blank unescaped,
  // which is why the value does not parse.
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // The host ends at its port, path, query or fragment (an IPv6 address at its bracket); a blank or any
  // other character that no host holds says that this is no URL at all.
  std::size_t stop = rest.find_first_of(":/\\?#");
  if (!rest.empty() && rest[0] == '[') {
    stop = rest.find(']');
    if (stop != std::string_view::npos) ++stop;
  }
  std::string_view host = rest.substr(0, stop);
  if (!looksLikeHost(host)) return {};
  if (stop < rest.size() && std::string_view(":/\\?#").find(rest[stop]) == std::string_view::npos) return {};
  return scheme.empty() ? std::string(host) : scheme + "://" + std::string(host);
}

std::string UnparsedURLText(std::string_view value) {
  std::string shown = SchemeAndHost(value);
  return shown.empty() ? "(a value that does not parse as a URL)" : shown + " (scheme and host only)";
}

std::string UnparsedURLNote(std::string_view key, std::string_view value) {
  std::string note = "(check ";
  note += key;
  if (value.find('@') != std::string_view::npos)
    note += ": / ? # @ and blanks in a user name or password must be percent-encoded";
  note += ')';
  return note;
}

std::string HideUserInfo(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    const std::optional<Span> user = userInfoAt(text, sep);
    if (!user) continue;
    out.append(text.substr(copied, user->start - copied));
    out.append("***");
    copied = user->end;
    sep = copied;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string WithoutUserInfo(std::string_view url) {
  const std::size_t sep = url.find("://");
  const std::optional<Span> user = sep == std::string_view::npos ? std::nullopt : userInfoAt(url, sep);
  if (!user) return std::string(url);
  return std::string(url.substr(0, user->start)) + std::string(url.substr(user->end + 1));
}

}  // namespace kit::base
