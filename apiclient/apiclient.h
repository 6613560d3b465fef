// The generic REST client: a caller describes a request as a RequestMeta and names a target for a
// successful and one for a failed answer; DoReq joins the path onto the base URL, encodes the body,
// sends it under the retry policy and decodes the answer. Quillmark's GitHub calls use it through
// APIClientImpl (a test double may stand in), from its main thread.
// Ownership: New hands out a shared client; a client shares its HTTPDoer and RetryStrategy and does not
// own the descriptor its PlainLogger writes to. The targets are the caller's objects, written by DoReq
// before it returns; the Reply owns the answer.
// Threads: a client is set up by New (and its options), then read-only but for the time of its last
// write, which DoReq keeps under a lock held through each write, so writes go out one at a time. DoReq
// is safe from any thread when its HTTPDoer, RetryStrategy and sleepFn are. The defaults are:
// DefaultHTTPClient sends one request at a time under its lock and Retrier only reads its members.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/http.h"
#include "apiclient/plain_logger.h"
#include "apiclient/request_meta.h"
#include "apiclient/retry.h"
#include "apiclient/url.h"

namespace kit::apiclient {

class APIClientImpl {
 public:
  virtual ~APIClientImpl() = default;
  // Sends the request and decodes its answer into `result` (2xx) or `failure` (any other status). Gives
  // the answer and an error as listed in the client's failure table, with what the error's text names of
  // the request (Reply::named); the caller owns the answer.
  // A decoding that fails leaves in its target whatever was read before the fault.
  virtual Reply DoReq(const RequestMeta& reqMeta, Target result, Target failure) = 0;

  // The request line of the request for `reqMeta`, as messages name it: its method ("GET" when it names
  // none) and its path joined onto the client's base path, as sent, never its query or fragment ("GET
  // /repos/octo/app/pulls/7"; of a path that does not parse, what comes before its query). Here with no
  // base path.
  virtual std::string RequestLine(const RequestMeta& reqMeta) const;
};

class APIClient : public APIClientImpl {
 public:
  Reply DoReq(const RequestMeta& reqMeta, Target result, Target failure) override;
  // Under BaseURL's path.
  std::string RequestLine(const RequestMeta& reqMeta) const override;

  // The request for `reqMeta` with its URL resolved against BaseURL (no query parameters, headers or
  // encoded body yet). Errors: the path's parse error wrapped with "Provided URL path %v is not valid", or
  // the HTTP layer's rejection of the method.
  base::Result<HTTPRequest> buildRequest(const RequestMeta& reqMeta) const;

  std::string Service;  // the service's display name, used only in messages
  URL BaseURL;          // scheme, host and base path of every request
  std::shared_ptr<RetryStrategy> RetryPolicy;
  std::shared_ptr<HTTPDoer> HTTPClient;
  PlainLogger Logger;                     // the retry lines
  std::function<void(Duration)> sleepFn;  // every wait: between attempts, and before a paced write
  // The least time from the answer to one write (RequestMeta::Write) to the sending of the next; zero
  // sends writes as they come.
  Duration writeSpacing{};
  // The longest answer body a request takes (HTTPRequest::MaxAnswerBytes).
  std::size_t MaxAnswerBytes = kMaxAnswerBytes;

 private:
  std::mutex writeMu_;                                              // held through each write
  std::optional<std::chrono::steady_clock::time_point> lastWrite_;  // when the last write's answer came
};

// An option of New: free to replace any member of the new client.
using Option = std::function<void(APIClient&)>;

// An option of New: the client's HTTP layer becomes a DefaultHTTPClient whose transfers fail once no byte
// has moved for `limit` (whole seconds, at least 1) instead of the default 60 s.
Option WithStallLimit(std::chrono::seconds limit);

// An option of New: writes (RequestMeta::Write) go out at least `spacing` after the answer to the one
// before.
Option WithWriteSpacing(Duration spacing);

// An option of New: an answer body longer than `bytes` fails its request, in place of kMaxAnswerBytes.
Option WithAnswerLimit(std::size_t bytes);

// A client for `service` on `baseURL`: DefaultHTTPClient, a Retrier with no retries, the plain logger on
// standard error; then each option in order (empty ones skipped). Error: the URL's parse error wrapped
// with "Provided base URL %v is not valid".
base::Result<std::shared_ptr<APIClientImpl>> New(const std::string& service, const std::string& baseURL,
                                                 const std::vector<Option>& opts = {});

}  // namespace kit::apiclient
