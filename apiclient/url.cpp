// URL parsing (absolute URLs through libcurl's URL parser, references by hand), path joining and
// cleaning, and form encoding.
#include "apiclient/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/path.h"
#include "base/text.h"

namespace kit::apiclient {
namespace {

struct CurlURLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

// One part of a parsed URL, or "" when the URL lacks it.
std::string part(CURLU* u, CURLUPart which) {
  char* s = nullptr;
  if (curl_url_get(u, which, &s, 0) != CURLUE_OK || !s) return {};
  std::string out(s);
  curl_free(s);
  return out;
}

// Decodes %XX escapes (and "+" as a blank when `plus`).
base::Result<std::string> unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int hi = i + 1 < s.size() ? base::hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? base::hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return base::Errorf(base::ErrorCode::kInvalid, "invalid URL escape \"{}\"", s.substr(i, 3));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Escapes what may not stand in a path; escapes already written ("%2F") are kept as they are.
std::string escapePath(std::string_view path) {
  return base::percentEncode(path, {.keep = "!$&'()*+,;=:@/%"});
}

// The scheme of a reference ("" for none), or an error for a reference that starts with ":".
base::Result<std::string> schemeOf(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (more && i > 0)) continue;
    if (c == ':') {
      if (i == 0) return base::Error::New(base::ErrorCode::kInvalid, "missing protocol scheme");
      return std::string(raw.substr(0, i));
    }
    break;
  }
  return std::string();
}

}  // namespace

std::string URL::String() const {
  std::string out = Scheme + "://";
  if (!User.empty() || HasPassword) {
    out += User;
    if (HasPassword) out += ":" + Password;
    out += '@';
  }
  out += Host;
  out += escapePath(Path.empty() ? "/" : Path);
  if (!RawQuery.empty()) out += "?" + RawQuery;
  return out;
}

base::Result<URL> ParseURL(const std::string& raw) {
  CurlURL u(curl_url());
  if (!u) return base::Error::New(base::ErrorCode::kInternal, "out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, raw.c_str(), 0); rc != CURLUE_OK) {
    return base::Error::New(base::ErrorCode::kInvalid, curl_url_strerror(rc));
  }
  URL url;
  url.Scheme = part(u.get(), CURLUPART_SCHEME);
  url.User = part(u.get(), CURLUPART_USER);
  char* pw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK && pw) {
    url.HasPassword = true;
    url.Password = pw;
    curl_free(pw);
  }
  url.Host = part(u.get(), CURLUPART_HOST);
  std::string port = part(u.get(), CURLUPART_PORT);
  if (!port.empty()) url.Host += ":" + port;
  url.Path = part(u.get(), CURLUPART_PATH);
  if (auto valid = unescape(url.Path, false); !valid.ok()) return valid.error();
  url.RawQuery = part(u.get(), CURLUPART_QUERY);
  return url;
}

base::Result<URL> ParseReference(const std::string& raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f)
      return base::Error::New(base::ErrorCode::kInvalid, "invalid control character in URL");
  }
  auto scheme = schemeOf(raw);
  if (!scheme.ok()) return scheme.error();
  if (!scheme->empty()) return ParseURL(raw);
  if (raw.rfind("//", 0) == 0) {
    auto url = ParseURL("http:" + raw);
    if (url.ok()) url->Scheme.clear();
    return url;
  }
  std::string_view rest(raw);
  rest = rest.substr(0, rest.find('#'));
  URL url;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest[0] != '/' && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return base::Error::New(base::ErrorCode::kInvalid, "first path segment in URL cannot contain colon");
  }
  if (auto valid = unescape(rest, false); !valid.ok()) return valid.error();
  url.Path = std::string(rest);
  return url;
}

std::string CleanPath(std::string_view path) {
  std::string rooted = "/";
  rooted += path;
  return base::CleanPath(rooted);
}

std::string JoinPath(std::string_view base, std::string_view ref) {
  std::string joined(base);
  joined += '/';
  joined += ref;
  return CleanPath(joined);
}

QueryPairs ParseQuery(std::string_view raw) {
  QueryPairs out;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name.ok() || !value.ok()) continue;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return base::percentEncode(s, {.blankAsPlus = true}); }

std::string EncodeForm(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace kit::apiclient
