// The small out-of-line parts of the HTTP layer: header fields, body stream defaults, reason phrases.
#include "apiclient/http.h"

#include <algorithm>

namespace kit::apiclient {
namespace {

// Brings header names to one spelling and turns byte counts and status codes into text or error
// codes. Add, Set, Get, Values and Has pass the name through CanonicalHeaderKey before they touch
// fields_, which is how a map that compares its keys exactly comes to ignore case. That function
// first asks the character test here about the bytes of the name, and rewrites the name only if
// they all pass. The size and status functions work from their argument alone and share no
// changing state.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range covers both cases; '[' (0x5b)
  // becomes '{' (0x7b), just past 'z'. Bytes from 0x80 up keep their high bit and never match.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before a letter changes, so a refused name comes back untouched, not
  // half rewritten. Two spellings of such a name therefore stay two different keys.
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Set after both case steps, so it applies to the next character. A digit uses it up too: in
    // "x-1a" the '1' follows the hyphen and the 'a' stays lower case.
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view name, std::string value) {
  fields_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::Set(std::string_view name, std::string value) {
  fields_[CanonicalHeaderKey(name)] = {std::move(value)};
}

std::string Header::Get(std::string_view name) const {
  auto it = fields_.find(CanonicalHeaderKey(name));
  // The empty-list test guards front(). A field whose first value is "" gives the same result as a
  // missing one; Has tells them apart.
  return it == fields_.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = fields_.find(CanonicalHeaderKey(name));
  return it == fields_.end() ? std::vector<std::string>{} : it->second;
}

bool Header::Has(std::string_view name) const { return fields_.count(CanonicalHeaderKey(name)) > 0; }

base::Error BodyStream::Seek(std::int64_t) {
  return base::Error::New(base::ErrorCode::kInvalid, "the body stream cannot seek");
}

std::string ByteSize(std::size_t bytes) {
  // Zero is also a multiple of 10^6, so it is excluded here and reads "0 bytes"; 1'500'000 reads
  // "1500000 bytes".
  if (bytes > 0 && bytes % 1'000'000 == 0) return std::to_string(bytes / 1'000'000) + " MB";
  return std::to_string(bytes) + " bytes";
}

// The single codes must be tested before the 4xx range, which would otherwise turn 401, 403, 404
// and 429 into kInvalid.
base::ErrorCode StatusErrorCode(int code) {
  if (code == 401) return base::ErrorCode::kAuthentication;
  if (code == 403) return base::ErrorCode::kPermission;
  if (code == 404) return base::ErrorCode::kNotFound;
  if (code == 429) return base::ErrorCode::kRateLimited;
  if (code >= 500 && code <= 599) return base::ErrorCode::kUnavailable;
  if (code >= 400 && code <= 499) return base::ErrorCode::kInvalid;
  return base::ErrorCode::kUnknown;
}

std::string_view StatusText(int code) {
  // Must stay in ascending order of code, because the binary search below relies on it. The
  // phrases are string literals, so the returned view stays valid.
  static const std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), code,
                             [](const auto& p, int c) { return p.first < c; });
  // lower_bound gives the first code not below the one asked for: 306 lands on 307 and the
  // equality test rejects it, while 600 gives the end, which must be ruled out before it is read.
  return it != std::end(kPhrases) && it->first == code ? it->second : std::string_view();
}

}  // namespace kit::apiclient
