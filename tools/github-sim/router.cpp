#include "tools/github-sim/router.h"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>

#include "tools/github-sim/control.h"
#include "tools/github-sim/graphql.h"
#include "tools/github-sim/rest.h"
#include "tools/github-sim/views.h"

namespace github_sim {
namespace {

constexpr std::string_view kEnterpriseRest = "/api/v3";

constexpr std::string_view kNoUserAgent =
    "Request forbidden by administrative rules. Please make sure your request has a User-Agent header "
    "(https://docs.github.com/en/rest/overview/resources-in-the-rest-api#user-agent-required). Check "
    "https://developer.github.com for other possible causes.\n";

int HexValue(char c) {
  if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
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
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(PercentDecode(path.substr(from, slash - from)));
    from = slash + 1;
  }
  return out;
}

Reply Json401(std::string_view message, std::string_view docs) {
  return Reply{401, std::string(kJsonType), ErrorBody(message, 401, docs), {}, false};
}

Reply Answer(Store& st, const Incoming& in, const std::string& host) {
  const bool graphql_path = in.path == (st.enterprise ? "/api/graphql" : "/graphql");

  if (in.Header("user-agent").empty()) {
    return Reply{403, std::string(kHtmlType), std::string(kNoUserAgent), {}, false};
  }
  std::string auth = in.Header("authorization");
  if (auth.empty() && graphql_path) {
    return Json401(
        "This endpoint requires you to be authenticated.",
        "https://docs.github.com/graphql/guides/forming-calls-with-graphql#authenticating-with-graphql");
  }
  if (auth != "Bearer " + st.token) return Json401("Bad credentials", kRestDocs);

  ActiveRule* rule = MatchRule(st.rules, in.method, in.path);
  if (rule != nullptr && ReplacesAnswer(rule->kind)) return FailureReply(*rule);
  if (rule != nullptr && rule->kind == FailureKind::kDeletedMeanwhile) DeleteNamedItem(st.state, in);

  Reply reply;
  if (graphql_path) {
    reply = in.method == "POST" ? HandleGraphql(st.state, st.login, st.read_only, in.body)
                                : Reply{404, std::string(kJsonType), ErrorBody("Not Found", 404), {}, false};
  } else if (st.read_only && in.method != "GET") {
    // A token that may only read, as GitHub gives the workflows of pull requests from forks.
    reply = Reply{
        403, std::string(kJsonType), ErrorBody("Resource not accessible by integration", 403), {}, false};
  } else {
    std::string_view path = in.path;
    bool routed = true;
    if (st.enterprise) {
      routed = path.substr(0, kEnterpriseRest.size()) == kEnterpriseRest;
      path.remove_prefix(routed ? kEnterpriseRest.size() : 0);
    }
    Urls urls{fmt::format("http://{}{}", host, st.enterprise ? kEnterpriseRest : ""),
              fmt::format("http://{}", host)};
    reply = routed ? HandleRest(st.state, st.login, in, Segments(path), urls)
                   : Reply{404, std::string(kJsonType), ErrorBody("Not Found", 404), {}, false};
  }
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
  LoggedRequest entry{in.method, in.path, in.query, {}, in.body, 0, in.remote_port, in.connection};
  st.connections.insert(in.connection);
  for (const char* name : kLoggedHeaders) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = in.headers.find(lower);
    if (it != in.headers.end()) entry.headers[name] = it->second;
  }

  Reply reply = Answer(st, in, host);
  entry.status = reply.drop ? 0 : reply.status;
  st.log.push_back(std::move(entry));
  if (!reply.drop) {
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
    add("X-GitHub-Request-Id", fmt::format("5151:{:04X}:{:06X}", in.remote_port & 0xffff, n));
  }
  return reply;
}

}  // namespace github_sim
