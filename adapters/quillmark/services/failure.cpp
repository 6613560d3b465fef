// Error texts of failed GitHub calls, GitHub's rate-limit answers and GraphQL errors.
#include "adapters/quillmark/services/failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

namespace quillmark::services {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::vector<githubError> errorEntries(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  std::vector<githubError> out;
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
  if (resp.StatusCode != 403 && resp.StatusCode != 429) return false;
  return resp.Headers.Get("X-RateLimit-Remaining") == "0" ||
         message.rfind("API rate limit exceeded", 0) == 0 ||
         lower(message).find("secondary rate limit") != std::string::npos;
}

std::string retryTime(const kit::apiclient::Header& headers) {
  std::string after = headers.Get("Retry-After");
  if (allDigits(after)) return fmt::format("in {} seconds", after);
  std::string reset = headers.Get("X-RateLimit-Reset");
  if (headers.Get("X-RateLimit-Remaining") != "0" || !allDigits(reset)) return "";
  std::time_t t = static_cast<std::time_t>(std::stoll(reset));
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return fmt::format("after {} UTC", buf);
}

callFailure failedCall(const kit::apiclient::Reply& r, const std::string& message) {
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
  if (parts.empty() && !limited) return {r.err, false};
  parts.push_back(r.err.text());
  std::string text = fmt::format("{}", fmt::join(parts, ": "));
  if (limited) {
    if (std::string when = retryTime(r.resp->Headers); !when.empty()) text += " (retry " + when + ")";
  }
  return {kit::Error::New(std::move(text)), limited};
}

kit::Error graphqlErrors(const std::string& description, const kit::List<githubGraphQLError>& errors) {
  if (errors.empty()) return {};
  std::vector<std::string> messages;
  for (const auto& e : errors)
    messages.push_back(e.Type.empty() ? e.Message : fmt::format("{} ({})", e.Message, e.Type));
  return kit::Errorf("{} - GitHub answered with errors: {}", description, fmt::join(messages, "; "));
}

}  // namespace quillmark::services
