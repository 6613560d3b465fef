// Error texts of failed GitHub calls, GitHub's rate-limit answers and GraphQL errors.
#include "adapters/quillmark/services/failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.h"

namespace quillmark::services {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "2030-01-01 00:00:00" for a time in seconds since the epoch.
std::string utcText(std::time_t t) {
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return std::to_string(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return buf;
}

// The time an HTTP date names (IMF-fixdate "Wed, 01 Jan 2030 00:00:00 GMT", or the obsolete RFC 850 and
// asctime forms HTTP still accepts); none for any other text.
std::optional<std::time_t> httpDate(const std::string& text) {
  for (const char* layout :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), layout, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

// The code of a GraphQL error of type `type`.
kit::base::ErrorCode graphqlErrorCode(const std::string& type) {
  if (type == "FORBIDDEN") return kit::base::ErrorCode::kPermission;
  if (type == "NOT_FOUND") return kit::base::ErrorCode::kNotFound;
  if (type == "INTERNAL") return kit::base::ErrorCode::kUnavailable;
  return kit::base::ErrorCode::kUnknown;
}

}  // namespace

// Read with nlohmann, not the kit's reader: the list mixes plain strings and objects, which no declared
// record can hold (the kit's reader fails a whole read on a value of another kind), and a body that is not
// strictly JSON (bytes that are not UTF-8, a lone surrogate escape) gives no entries here, where the kit's
// reader would read on with U+FFFD. GitHub's `message` beside the list is read by the kit's reader, into
// githubErrorResp.
std::vector<GithubError> errorEntries(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  std::vector<GithubError> out;
  if (!doc.is_object()) return out;
  auto list = doc.find("errors");
  if (list == doc.end() || !list->is_array()) return out;
  auto text = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& e : *list) {
    if (e.is_string()) out.push_back({e.get<std::string>(), ""});
    if (e.is_object()) out.push_back({text(e, "message"), text(e, "field")});
  }
  return out;
}

bool isRateLimitAnswer(const kit::apiclient::Response& resp, std::string_view message) {
  if (resp.StatusCode == 429) return true;
  if (resp.StatusCode != 403) return false;
  const std::string said = kit::base::asciiLower(message);
  return resp.Headers.Has("Retry-After") || resp.Headers.Get("X-RateLimit-Remaining") == "0" ||
         message.rfind("API rate limit exceeded", 0) == 0 || said.find("secondary rate limit") != said.npos ||
         said.find("abuse detection") != said.npos || said.find("too many requests") != said.npos;
}

std::string retryTime(const kit::apiclient::Header& headers) {
  std::string after = headers.Get("Retry-After");
  if (allDigits(after)) return fmt::format("in {} seconds", after);
  if (auto when = httpDate(after)) return "after " + utcText(*when) + " UTC";
  std::string reset = headers.Get("X-RateLimit-Reset");
  if (headers.Get("X-RateLimit-Remaining") != "0" || !allDigits(reset)) return "";
  return "after " + utcText(static_cast<std::time_t>(std::stoll(reset))) + " UTC";
}

kit::base::Error namingTheCall(const std::string& description, const kit::base::Error& err) {
  if (err.ok()) return err;
  return kit::base::Error::WithCause(description + " - " + err.text(), err);
}

Call callOf(const kit::apiclient::APIClientImpl& client, const kit::apiclient::RequestMeta& m) {
  return {m.Description, client.RequestLine(m)};
}

kit::base::Error failedCall(const Call& call, const kit::apiclient::Reply& r, const std::string& message) {
  std::vector<std::string> parts;
  if (!message.empty()) parts.push_back(message);
  if (r.resp) {
    std::vector<std::string> messages;
    for (const auto& e : errorEntries(r.resp->Body)) {
      if (!e.Message.empty()) messages.push_back(e.Message);
    }
    if (!messages.empty()) parts.push_back(fmt::format("{}", fmt::join(messages, "; ")));
  }
  const bool limited = r.resp && isRateLimitAnswer(*r.resp, message);
  parts.push_back(r.err.text());
  std::string text = fmt::format("{}", fmt::join(parts, ": "));
  // The client's reply says what its error names already: the call (an answer it could not decode), or
  // the method and the URL (the HTTP layer's errors).
  using kit::apiclient::Named;
  if (r.named != Named::kRequest) text += " (" + call.request + ")";
  if (limited) {
    if (std::string when = retryTime(r.resp->Headers); !when.empty()) text += " (retry " + when + ")";
  }
  if (r.named != Named::kCall) text = call.description + " - " + text;
  return kit::base::Error::WithCause(limited ? kit::base::ErrorCode::kRateLimited : r.err.code(),
                                     std::move(text), r.err);
}

kit::base::Error graphqlErrors(const Call& call, const kit::base::List<GithubGraphQLError>& errors,
                               const kit::apiclient::Header& headers) {
  if (errors.empty()) return {};
  std::vector<std::string> messages;
  bool limited = false;
  for (const auto& e : errors) {
    messages.push_back(e.Type.empty() ? e.Message : fmt::format("{} ({})", e.Message, e.Type));
    limited = limited || e.Type == "RATE_LIMITED";
  }
  std::string text = fmt::format("{} - GitHub answered with errors: {} ({})", call.description,
                                 fmt::join(messages, "; "), call.request);
  if (limited) {
    if (std::string when = retryTime(headers); !when.empty()) text += " (retry " + when + ")";
  }
  kit::base::ErrorCode code = kit::base::ErrorCode::kRateLimited;
  if (!limited) code = graphqlErrorCode(errors[0].Type);
  return kit::base::Error::New(code, std::move(text));
}

}  // namespace quillmark::services
