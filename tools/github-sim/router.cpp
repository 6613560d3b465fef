/*
 * Turns one parsed request into one reply while holding the Store's lock, so API requests are
 * answered and logged one after another. Control requests leave at the top. The others pass, in
 * order, the User-Agent check, the token check, the secondary limits and the injected failure
 * rules before a GraphQL or REST handler sees them, and a refusal at one stage keeps the later
 * ones from running. A matched rule can answer alone, change the state ahead of the handler, or
 * alter the finished reply.
 */
#include "tools/github-sim/router.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "tools/github-sim/control.h"
#include "tools/github-sim/graphql.h"
#include "tools/github-sim/rest.h"
#include "tools/github-sim/views.h"

namespace github_sim {
namespace {

constexpr std::string_view kEnterpriseRest = "/api/v3";
constexpr std::string_view kSecondaryLimitDocs =
    "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api#about-secondary-rate-limits";

constexpr std::string_view kNoUserAgent =
    "Request forbidden by administrative rules. Please make sure your request has a User-Agent header "
    "(https://docs.github.com/en/rest/overview/resources-in-the-rest-api#user-agent-required). Check "
    "https://developer.github.com for other possible causes.\n";

// Gives 0 to 15, or -1 for anything that is no hex digit. The cast matters: std::isdigit is
// undefined for negative values, which a plain char above 127 can be.
int HexValue(char c) {
  if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%6D" gives 6 * 16 + 13 = 109, "m". An escape without two hex digits after it, such as "%zz"
    // or a final "%4", is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path's segments after the leading "/", each percent-decoded, so "%2F" stays inside its segment.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path[0] != '/') return out;
  std::size_t from = 1;
  // The `<=` keeps an empty last segment: "/a/" gives "a" and "", and "/" gives one empty segment.
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(PercentDecode(path.substr(from, slash - from)));
    from = slash + 1;
  }
  return out;
}

// Whether the request creates content, as GitHub's secondary limits count it: a REST write or a GraphQL
// mutation.
bool CreatesContent(const Incoming& in, bool graphqlPath) {
  if (!graphqlPath)
    return in.method == "POST" || in.method == "PATCH" || in.method == "PUT" || in.method == "DELETE";
  // With exceptions off, a body that is no JSON gives a discarded value, which is not an object,
  // so it does not count as a write.
  Json body = Json::parse(in.body, nullptr, false);
  if (!body.is_object() || !body.value("query", Json()).is_string()) return false;
  std::string query = body["query"];
  std::size_t start = query.find_first_not_of(" \t\r\n");
  return start != std::string::npos && query.compare(start, 8, "mutation") == 0;
}

// Counts a content-creating request against the secondary limits and gives GitHub's refusal when it
// goes over one of them: 403 with the seconds until the oldest write of the window ages out in
// `Retry-After`. Refused requests count too, as they do at GitHub.
std::optional<Reply> OverSecondaryLimit(Store& st) {
  using namespace std::chrono;
  if (st.limits.perMinute <= 0 && st.limits.perHour <= 0) return std::nullopt;
  auto now = steady_clock::now();
  while (!st.writes.empty() && now - st.writes.front() >= hours(1)) st.writes.pop_front();
  // Recorded before counting, hence the `>` below: with 3 a minute the third write passes and the
  // fourth is refused.
  st.writes.push_back(now);
  auto since = [&](steady_clock::duration window) {
    return std::count_if(st.writes.begin(), st.writes.end(), [&](auto t) { return now - t < window; });
  };
  steady_clock::duration wait{};
  if (st.limits.perMinute > 0 && since(minutes(1)) > st.limits.perMinute) {
    // The writes are in time order, so the first one younger than a minute is the oldest of the
    // window. There is one at least, because `now` was just added. If it is 20 s old, the wait is
    // 40 s.
    auto oldest =
        std::find_if(st.writes.begin(), st.writes.end(), [&](auto t) { return now - t < minutes(1); });
    wait = *oldest + minutes(1) - now;
  }
  if (st.limits.perHour > 0 && since(hours(1)) > st.limits.perHour) {
    // Writes older than an hour were popped above, so the front is the hour's oldest. When both
    // limits are exceeded, the longer wait counts.
    wait = std::max<steady_clock::duration>(wait, st.writes.front() + hours(1) - now);
  }
  // A write inside a window leaves a wait above zero, so zero means that neither limit was
  // exceeded.
  if (wait == steady_clock::duration{}) return std::nullopt;
  Reply reply{
      403,
      std::string(kJsonType),
      ErrorBody("You have exceeded a secondary rate limit and have been temporarily blocked from content "
                "creation. Please retry your request again later.",
                403, kSecondaryLimitDocs),
      {},
      false};
  // Rounded up to whole seconds, so 39.2 s becomes 40.
  reply.headers.emplace_back("Retry-After",
                             std::to_string(std::max<std::int64_t>(1, ceil<seconds>(wait).count())));
  return reply;
}

Reply Json401(std::string_view message, std::string_view docs) {
  return Reply{401, std::string(kJsonType), ErrorBody(message, 401, docs), {}, false};
}

Reply Answer(Store& st, const Incoming& in, const std::string& host) {
  const bool graphqlPath = in.path == (st.enterprise ? "/api/graphql" : "/graphql");

  if (in.Header("user-agent").empty()) {
    return Reply{403, std::string(kHtmlType), std::string(kNoUserAgent), {}, false};
  }
  std::string auth = in.Header("authorization");
  if (auth.empty() && graphqlPath) {
    return Json401(
        "This endpoint requires you to be authenticated.",
        "https://docs.github.com/graphql/guides/forming-calls-with-graphql#authenticating-with-graphql");
  }
  // The whole header is compared, so a bare token without its scheme fails. A REST request with no
  // header at all ends here too.
  if (auth != "Bearer " + st.token) return Json401("Bad credentials", kRestDocs);
  if (CreatesContent(in, graphqlPath)) {
    if (auto refused = OverSecondaryLimit(st)) return *refused;
  }

  ActiveRule* rule = MatchRule(st.rules, in.method, in.path);
  if (rule != nullptr && ReplacesAnswer(rule->kind)) return FailureReply(*rule);
  // This and the next rule change the state before the handler runs, so the handler answers for
  // the changed state.
  if (rule != nullptr && rule->kind == FailureKind::kDeletedMeanwhile) DeleteNamedItem(st.state, in);
  if (rule != nullptr && rule->kind == FailureKind::kPushedMeanwhile) PushNamedPull(st.state, *rule, in);

  Reply reply;
  if (graphqlPath) {
    // The read-only flag goes to the handler instead of being checked by method here, since
    // GraphQL reads are POSTs as well.
    reply = in.method == "POST" ? HandleGraphql(st.state, st.login, st.readOnly, in.body)
                                : Reply{404, std::string(kJsonType), ErrorBody("Not Found", 404), {}, false};
  } else if (st.readOnly && in.method != "GET") {
    // A token that may only read, as GitHub gives the workflows of pull requests from forks.
    reply = Reply{
        403, std::string(kJsonType), ErrorBody("Resource not accessible by integration", 403), {}, false};
  } else {
    std::string_view path = in.path;
    bool routed = true;
    if (st.enterprise) {
      // In prefix mode "/api/v3/repos/x" is routed as "/repos/x", and a path without the prefix
      // answers 404.
      routed = path.substr(0, kEnterpriseRest.size()) == kEnterpriseRest;
      path.remove_prefix(routed ? kEnterpriseRest.size() : 0);
    }
    Urls urls{fmt::format("http://{}{}", host, st.enterprise ? kEnterpriseRest : ""),
              fmt::format("http://{}", host)};
    reply = routed ? HandleRest(st.state, st.login, in, Segments(path), urls)
                   : Reply{404, std::string(kJsonType), ErrorBody("Not Found", 404), {}, false};
  }
  // The handler has run by now, so what it changed in the state stays changed whatever the rule
  // does to the reply.
  if (rule != nullptr) {
    AlterReply(*rule, fmt::format("http://{}{}{}{}", host, in.path, in.query.empty() ? "" : "?", in.query),
               reply);
  }
  return reply;
}

}  // namespace

Reply Route(Store& st, const Incoming& in) {
  if (in.path.rfind("/_sim/", 0) == 0) return HandleControl(st, in);

  std::string host = in.Header("host");
  std::lock_guard lock(st.mu);
  LoggedRequest entry{in.method, in.path, in.query, {}, in.body, 0, 0, in.remotePort, in.connection};
  entry.atMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.started)
          .count();
  st.connections.insert(in.connection);
  for (const char* name : kLoggedHeaders) {
    // The request's headers are looked up in lower case, but logged under the spelling in
    // kLoggedHeaders.
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = in.headers.find(lower);
    if (it != in.headers.end()) entry.headers[name] = it->second;
  }

  Reply reply = Answer(st, in, host);
  entry.status = reply.drop ? 0 : reply.status;
  st.log.push_back(std::move(entry));
  if (!reply.drop) {
    // The entry is already in the log, so the first request has n = 1: used 1, remaining 4999.
    // Emptying the log starts the count again.
    auto n = static_cast<std::int64_t>(st.log.size());
    bool graphql = in.path.find("graphql") != std::string::npos;
    // The answer's own headers (a failure rule's) win over these.
    auto add = [&reply](const char* name, std::string value) {
      for (const auto& h : reply.headers) {
        if (strcasecmp(h.first.c_str(), name) == 0) return;
      }
      reply.headers.emplace_back(name, std::move(value));
    };
    add("X-GitHub-Media-Type", "github.v3; format=json");
    add("X-GitHub-Api-Version-Selected", "2022-11-28");
    add("X-RateLimit-Limit", "5000");
    add("X-RateLimit-Remaining", std::to_string(std::max<std::int64_t>(0, 5000 - n)));
    add("X-RateLimit-Used", std::to_string(n));
    add("X-RateLimit-Resource", graphql ? "graphql" : "core");
    // Port 51234 and n = 1 give "5151:C822:000001".
    add("X-GitHub-Request-Id", fmt::format("5151:{:04X}:{:06X}", in.remotePort & 0xffff, n));
  }
  return reply;
}

}  // namespace github_sim
