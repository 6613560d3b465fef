// The HTTP layer under the API client: header fields, request and answer, request body streams and the
// one-operation HTTPDoer interface that sends a request. DefaultHTTPClient (libcurl) implements it;
// tests and the API client's options may put another HTTPDoer in its place.
// Requests, answers and headers are plain values that own their contents, one thread at a time; a
// request shares its body stream (shared_ptr), which the HTTP layer reads but never closes. The client
// DefaultHTTPClient hands out is shared and safe from any thread: its one handle is locked for the whole
// of each request, so requests from several threads are sent one after the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::apiclient {

// "content-type" -> "Content-Type": the first letter and every letter after a hyphen in upper case, the
// others in lower case. A name holding a character that is not allowed in a header name is kept as it is.
std::string CanonicalHeaderKey(std::string_view name);

// Header fields by canonical name, each with one or more values in the order they were added.
// Lookups ignore the case of the name. Names are kept in ascending order, which is also the wire order.
class Header {
 public:
  // Appends a value under the name.
  void Add(std::string_view name, std::string value);
  // Replaces every value under the name with this one.
  void Set(std::string_view name, std::string value);
  // The first value under the name, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value under the name (empty when there is none).
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Clear() { fields_.clear(); }
  const std::map<std::string, std::vector<std::string>>& Fields() const { return fields_; }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

// A request body that the HTTP layer reads while it sends the request. Streams that can seek can be
// sent again (after a redirect that keeps the body, or a retry); the others only once.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual base::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  virtual bool Seekable() const { return false; }
  // Moves to `offset` bytes from the start. Only called when Seekable() is true; the default fails with
  // "the body stream cannot seek".
  virtual base::Error Seek(std::int64_t offset);
};

// The longest answer body a request takes unless it says otherwise.
inline constexpr std::size_t kMaxAnswerBytes = 100'000'000;

// A size for messages: "100 MB" for a whole number of megabytes (10^6 bytes), else "1500 bytes".
std::string ByteSize(std::size_t bytes);

// One request as the HTTP layer sends it.
struct HTTPRequest {
  std::string Method;
  std::string URL;  // absolute, already escaped
  Header Headers;
  std::shared_ptr<BodyStream> Body;  // none: no body
  // Sent on a new connection that is closed after the answer, never on a kept-alive one: over a kept-alive
  // connection that died meanwhile libcurl would send the request a second time by itself.
  bool FreshConnection = false;
  // The longest answer body taken; a longer one fails the request.
  std::size_t MaxAnswerBytes = kMaxAnswerBytes;
};

// One answer, its body read completely.
struct Response {
  int StatusCode = 0;
  std::string Status;  // "403 Forbidden": the code, a blank and the reason phrase
  Header Headers;
  std::int64_t ContentLength = -1;  // the declared body length, -1 when the answer declares none
  std::string Body;
};

// What the text of a Reply's error names of its request besides the failure, as the layer that made the
// error knows it, so that a caller that reports it adds only what is missing.
enum class Named : std::uint8_t {
  kNothing,  // neither: an answer's status, or a fault found in an answer
  kCall,     // the request's description, as "<description> - ...": a body not encoded, an answer not decoded
  kRequest,  // the method and the URL, or what of them is wrong: the HTTP layer's errors, a request not built
};

// An answer, an error, or both (an answer with an error only where the layer that made it says so).
struct Reply {
  std::optional<Response> resp;
  base::Error err;
  Named named = Named::kNothing;  // what `err` names
};

// The standard reason phrase of an HTTP status code, or "" for a code without one.
std::string_view StatusText(int code);

// The code of the error for an answer with status `code`: kAuthentication for 401, kPermission for 403,
// kNotFound for 404, kRateLimited for 429, kUnavailable for any 5xx, kInvalid for any other 4xx, kUnknown
// for anything else.
base::ErrorCode StatusErrorCode(int code);

// Sends one request and gives its answer or a transport error. The error text names the method and
// the URL (any password in it masked) and the transport's reason; it never carries a header value. The
// code tells a caller that may retry what happened: kUnavailable when the connection could not be made
// (nothing was sent), kNoAnswer when it was reset or closed before an answer came (the request may or may
// not have reached the server), kInvalid for a request that cannot be sent, kIO for any other failure.
class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  virtual Reply Do(HTTPRequest& req) = 0;
};

// The HTTP client that New installs: libcurl on one handle, reused so that requests share a connection;
// connection set-up abandoned after 30 s and no limit on the whole exchange, but a transfer that moves no
// byte for `stallLimit` (whole seconds, at least 1) fails with "the connection stalled: no byte moved
// for 60s"; redirects followed (at most 10); no cookie store; TLS verified; proxies from
// HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy (ALL_PROXY/all_proxy for a scheme with neither) and
// NO_PROXY/no_proxy, read when the client is made (never for localhost or loopback addresses); a
// User-Agent "<program>/<kit version>"; Authorization
// never carried to another host on a redirect; an answer whose body is longer than the request's
// MaxAnswerBytes fails with "the answer is longer than 100 MB" (a declared length before a byte is read;
// a limit that is no whole number of MB is told in bytes); a FreshConnection
// request on a connection of its own, closed after it. Requests on one client are sent one at a time.
// The first client made initialises libcurl for the process and calls base::os::IgnoreOutputSignals
// (base/signals.h): SIGPIPE and SIGXFSZ, where they have their default action, get a handler that does
// nothing from then on, so that a reset connection cannot end the process.
inline constexpr std::chrono::seconds kDefaultStallLimit{60};
std::shared_ptr<HTTPDoer> DefaultHTTPClient(std::chrono::seconds stallLimit = kDefaultStallLimit);

}  // namespace kit::apiclient
