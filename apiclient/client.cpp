// New, buildRequest, RequestLine and DoReq: request building and naming, the attempts loop and the choice of
// decoding target.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "apiclient/apiclient.h"
#include "apiclient/body.h"
#include "apiclient/codec.h"
#include "apiclient/media_type.h"
#include "base/redact.h"

namespace kit::apiclient {
namespace {

// A method passes only when it is non-empty and each byte is visible ASCII outside the listed
// separators; "BAD METHOD" fails at its space (0x20).
bool isMethod(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Adds the query parameters to the URL's own query and re-encodes the whole query, names sorted.
void mergeQuery(std::string& url, const std::map<std::string, nlohmann::json>& params) {
  // `q` stays npos for a URL without a query; both uses below allow for that.
  std::size_t q = url.find('?');
  QueryPairs pairs =
      ParseQuery(q == std::string::npos ? std::string_view() : std::string_view(url).substr(q + 1));
  // The parameters go in after the URL's own pairs, so with "/x?a=2" and a=1 the result is
  // "a=2&a=1".
  for (const auto& [name, value] : params) {
    if (value.is_string()) {
      pairs.emplace_back(name, value.get<std::string>());
    } else if (value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); })) {
      // One pair per element, in array order. An empty array adds nothing; numbers, booleans and
      // mixed arrays match neither branch and are left out without an error.
      for (const auto& e : value) pairs.emplace_back(name, e.template get<std::string>());
    }
  }
  // `erase` throws for a position past the end, so npos is lowered to the size, where it removes
  // nothing.
  url.erase(std::min(q, url.size()));
  std::string query = EncodeForm(std::move(pairs));
  if (!query.empty()) url += "?" + query;
}

// The method a request is sent with: "GET" when it names none.
std::string methodOf(const RequestMeta& m) { return m.Method.empty() ? "GET" : m.Method; }

// The request line of the request for `m` on a client whose base path is `basePath`.
std::string requestLine(std::string_view basePath, const RequestMeta& m) {
  // A path that does not parse still gets a line: its raw text up to the first '?' or '#'.
  auto ref = ParseReference(m.Path);
  std::string path = ref.ok() ? ref->Path : m.Path.substr(0, m.Path.find_first_of("?#"));
  return fmt::format("{} {}", methodOf(m), JoinPath(basePath, path));
}

}  // namespace

// No base URL is known at this level, so the line shows the path joined to an empty base path.
std::string APIClientImpl::RequestLine(const RequestMeta& reqMeta) const { return requestLine("", reqMeta); }

std::string APIClient::RequestLine(const RequestMeta& reqMeta) const {
  return requestLine(BaseURL.Path, reqMeta);
}

// Parses the base URL first, then fills in defaults and applies the options in order, so an option
// overrides a default and a later option overrides an earlier one.
base::Result<std::shared_ptr<APIClientImpl>> New(const std::string& service, const std::string& baseURL,
                                                 const std::vector<Option>& opts) {
  auto base = ParseURL(baseURL);
  if (!base.ok()) {
    // The URL may carry credentials, which cannot be told apart in a URL that does not parse: only its
    // scheme and host are shown.
    return base::Error::Wrap(fmt::format("Provided base URL {} is not valid", base::UnparsedURLText(baseURL)),
                             base.error());
  }
  auto c = std::make_shared<APIClient>();
  c->Service = service;
  c->BaseURL = std::move(*base);
  c->HTTPClient = DefaultHTTPClient();
  // Zero retries: unless an option replaces the policy, a request is tried once.
  c->RetryPolicy = std::make_shared<Retrier>(0, Duration::zero());
  c->Logger = PlainLogger(2);
  c->sleepFn = [](Duration d) { std::this_thread::sleep_for(d); };
  for (const auto& opt : opts) {
    if (opt) opt(*c);
  }
  return std::shared_ptr<APIClientImpl>(std::move(c));
}

// Replaces the whole HTTP client, including one that an earlier option set.
Option WithStallLimit(std::chrono::seconds limit) {
  return [limit](APIClient& c) { c.HTTPClient = DefaultHTTPClient(limit); };
}

// Only requests marked `Write` are spaced; zero or less turns the spacing off.
Option WithWriteSpacing(Duration spacing) {
  return [spacing](APIClient& c) { c.writeSpacing = spacing; };
}

Option WithAnswerLimit(std::size_t bytes) {
  return [bytes](APIClient& c) { c.MaxAnswerBytes = bytes; };
}

// Resolves the path against the base URL and checks the method. A body to be encoded is left to
// DoReq; only a ready stream is attached here.
base::Result<HTTPRequest> APIClient::buildRequest(const RequestMeta& reqMeta) const {
  auto ref = ParseReference(reqMeta.Path);
  if (!ref.ok())
    return base::Error::Wrap(fmt::format("Provided URL path {} is not valid", reqMeta.Path), ref.error());
  URL url = BaseURL;
  // A path with its own host replaces host, user and password together, so the base URL's
  // credentials do not go to another host.
  if (!ref->Host.empty()) {
    if (!ref->Scheme.empty()) url.Scheme = ref->Scheme;
    url.User = ref->User;
    url.Password = ref->Password;
    url.HasPassword = ref->HasPassword;
    url.Host = ref->Host;
  }
  // Joined under the base path even when the host was replaced; "../graphql" on "/api/v3" gives
  // "/api/graphql".
  url.Path = JoinPath(BaseURL.Path, ref->Path);
  url.RawQuery = ref->RawQuery;

  HTTPRequest req;
  req.Method = methodOf(reqMeta);
  if (!isMethod(req.Method))
    return base::Errorf(base::ErrorCode::kInvalid, "invalid method \"{}\"", req.Method);
  req.URL = url.String();
  req.MaxAnswerBytes = MaxAnswerBytes;
  if (reqMeta.BodyContent && reqMeta.DisableEncoding) {
    const auto* stream = std::get_if<std::shared_ptr<BodyStream>>(&*reqMeta.BodyContent);
    if (!stream || !*stream)
      return base::Error::New(base::ErrorCode::kInvalid,
                              "Request body must be a byte stream when encoding is disabled");
    // The stream is shared with the caller, not copied, so sending moves the caller's read
    // position too.
    req.Body = *stream;
  }
  return req;
}

Reply APIClient::DoReq(const RequestMeta& reqMeta, Target result, Target failure) {
  auto built = buildRequest(reqMeta);
  if (!built.ok()) return {std::nullopt, built.error(), Named::kRequest};
  HTTPRequest& req = *built;
  // Skipped without parameters, so a query written in the path keeps its order and spelling:
  // "/x?b=2&a=1" is sent as it stands.
  if (!reqMeta.QueryParams.empty()) mergeQuery(req.URL, reqMeta.QueryParams);
  if (!reqMeta.MediaType.empty()) req.Headers.Set("Content-Type", reqMeta.MediaType);
  for (const auto& accept : reqMeta.AcceptContentTypes) req.Headers.Add("Accept", accept);
  for (const auto& [name, value] : reqMeta.Headers) req.Headers.Add(name, value);
  if (reqMeta.BodyContent && !reqMeta.DisableEncoding) {
    auto bytes = encodeReqBody(*reqMeta.BodyContent, reqMeta.MediaType);
    if (!bytes.ok()) {
      return {std::nullopt,
              base::Error::Wrap(fmt::format("{} - error encoding data for request", reqMeta.Description),
                                bytes.error()),
              Named::kCall};
    }
    req.Body = seekableNoopReadCloser(std::move(*bytes));
  }

  // A write waits for its turn and its spacing, goes out once on a connection of its own, and marks
  // when its answer came.
  std::unique_lock<std::mutex> writing;
  if (reqMeta.Write) {
    // Held until DoReq returns, so writes on one client run one after another and `lastWrite_` is
    // touched by one at a time.
    writing = std::unique_lock<std::mutex>(writeMu_);
    req.FreshConnection = true;
    if (lastWrite_ && writeSpacing > Duration::zero()) {
      // With 10s spacing and the last answer 4s ago, this write waits 6s; a negative result means
      // the spacing has already passed.
      auto wait = *lastWrite_ + writeSpacing - std::chrono::steady_clock::now();
      if (wait > Duration::zero() && sleepFn) sleepFn(wait);
    }
  }
  Duration interval = Duration::zero();
  Reply reply;
  for (int noRetries = 0;; ++noRetries) {
    reply = HTTPClient->Do(req);
    // Leaves before the retry policy is asked, and records the time for an error as well as for an
    // answer.
    if (reqMeta.Write) {
      lastWrite_ = std::chrono::steady_clock::now();
      break;
    }
    auto [again, next] =
        RetryPolicy->Retry(interval, noRetries, reply.resp ? &*reply.resp : nullptr, reply.err);
    interval = next;
    if (!again) break;
    Logger.Printf("Request to {} service failed", Service);
    Logger.Printf("Retrying request in {}", FormatDuration(interval));
    if (sleepFn) sleepFn(interval);
    // The last attempt may have read the body to its end; without the rewind the next one would
    // send nothing. A stream that cannot seek ends the call here, after the wait.
    if (base::Error e = parseRequestBody(req); !e.ok()) return {std::nullopt, e};
  }

  if (!reply.err.ok()) {
    reply.named = Named::kRequest;  // the HTTP layer's errors name the method and the URL
    return reply;
  }
  if (!reply.resp)
    return {std::nullopt, base::Error::New(base::ErrorCode::kInternal,
                                           "the HTTP client gave neither an answer nor an error")};
  Response& resp = *reply.resp;
  // Comes before the target check, so a call expecting 204 may pass no result.
  if (resp.StatusCode == 204) return reply;
  if (result.absent())
    return {std::move(reply.resp), base::Error::New(base::ErrorCode::kInvalid, kErrResultTarget)};
  const bool success = resp.StatusCode >= 200 && resp.StatusCode <= 299;
  base::Error statusErr;
  if (!success)
    statusErr = base::Errorf(StatusErrorCode(resp.StatusCode),
                             "Received unexpected response status code '{}' from {}", resp.Status, Service);
  auto mediaType = ParseMediaType(resp.Headers.Get("Content-Type"));
  if (!mediaType.ok()) {
    // An error answer keeps its status whatever its body: a proxy's or GitHub's HTML page says nothing more.
    if (!success) return {std::move(reply.resp), statusErr};
    return {std::move(reply.resp),
            base::Error::Wrap("Error parsing Content-Type header in response", mediaType.error())};
  }
  // Only a declared length of 0 skips decoding; an empty body of undeclared length reaches the
  // decoder and fails there.
  if (!fileBodyContentTypes().count(*mediaType) && resp.ContentLength != 0) {
    // An error status is decoded into `failure`, and a decoding error there gives way to the
    // status error. On success the decoding error is returned and the answer is dropped.
    if (base::Error e = decodeResp(resp, *mediaType, success ? result : failure); !e.ok()) {
      if (!success) return {std::move(reply.resp), statusErr};
      return {std::nullopt,
              base::Error::Wrap(base::ErrorCode::kDecode,
                                fmt::format("{} - error decoding data for response", reqMeta.Description), e),
              Named::kCall};
    }
  }
  return {std::move(reply.resp), statusErr};
}

}  // namespace kit::apiclient
