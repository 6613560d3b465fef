/*
 * Answers the simulator's control requests and loads its seed, both by changing or viewing one
 * Store. A GET builds a view; a POST has its body parsed and checked, then calls an operation on
 * the state, whose outcome Done turns into a reply. Both entry functions take st.mu once and hold
 * it to the end, so the helpers that get the Store run under that lock and must not take it
 * themselves. Errors travel as texts, "" meaning success, and become replies only in
 * HandleControl.
 */
#include "tools/github-sim/control.h"

#include <fmt/format.h>

#include <charconv>

#include "tools/github-sim/control_json.h"
#include "tools/github-sim/conversation.h"

namespace github_sim {
namespace {

Reply Ok(const Json& j, int status = 200) {
  return Reply{status, std::string(kJsonType), Dump(j), {}, false};
}

// The reply to a failure is an object with the text under "error". Status 400 stands for a bad
// request body or a refused operation; unknown endpoints pass 404.
Reply Problem(const std::string& error, int status = 400) {
  return Reply{status, std::string(kJsonType), Dump(Json{{"error", error}}), {}, false};
}

// Callers build the value before the outcome is looked at, so after a failure an "id" is built
// too, then dropped in favour of the error text.
template <class T>
Reply Done(const Outcome<T>& o, const Json& value) {
  return o.ok() ? Ok(value) : Problem(o.error);
}

// Adds all the rules or none: they are compiled into a list of their own first, so when the third
// of three is bad, st.rules is unchanged. New rules go behind those already there.
std::string AddRules(Store& st, const Json& rules) {
  std::vector<ActiveRule> compiled;
  // A single rule object is treated as a list of one.
  for (const auto& j : rules.is_array() ? rules : Json::array({rules})) {
    auto rule = ReadRule(j);
    if (!rule.ok()) return rule.error;
    auto active = CompileRule(rule.value);
    if (!active.ok()) return active.error;
    compiled.push_back(std::move(active.value));
  }
  for (auto& a : compiled) st.rules.push_back(std::move(a));
  return "";
}

// Takes "token", "login" and "read_only" from `j`, each optional but "token" when `need_token`.
std::string ReadToken(Store& st, const Json& j, bool needToken) {
  if (!j.is_object()) return "expected a JSON object";
  if (needToken && !j.contains("token")) return "\"token\" must be a string";
  // The test with contains has to come first, because operator[] on a const Json is undefined for
  // a key that is not there.
  for (const char* name : {"token", "login"}) {
    if (j.contains(name) && !j[name].is_string()) return fmt::format("\"{}\" must be a string", name);
  }
  if (j.contains("read_only") && !j["read_only"].is_boolean()) return "\"read_only\" must be true or false";
  // Storing starts only after all checks have passed: {"token": "a", "read_only": 1} is refused
  // and leaves the old token in place.
  if (j.contains("token")) st.token = j["token"].get<std::string>();
  if (j.contains("login")) st.login = j["login"].get<std::string>();
  if (j.contains("read_only")) st.readOnly = j["read_only"].get<bool>();
  return "";
}

}  // namespace

// The token, the login and the read-only flag keep their values through a reset.
void ResetStore(Store& st) {
  st.state = State{};
  st.log.clear();
  st.rules.clear();
  st.connections.clear();
  st.limits = Limits{};
  st.writes.clear();
}

Reply HandleControl(Store& st, const Incoming& in) {
  // Leaves the endpoint's name: "/_sim/requests/clear" gives "requests/clear". The path must start
  // with the prefix, as it is cut off by length without a check.
  const std::string op = in.path.substr(std::string_view("/_sim/").size());
  const bool get = in.method == "GET";
  const bool post = in.method == "POST";

  if (get && op == "conversation") {
    std::int64_t pull = 0;
    std::string p = in.Param("pull");
    // A number that cannot be read leaves pull at 0, and text after the digits is ignored: "12x"
    // gives 12, "x" or an empty parameter 0.
    std::from_chars(p.data(), p.data() + p.size(), pull);
    std::lock_guard lock(st.mu);
    return Reply{200,
                 std::string(kTextType),
                 Conversation(st.state, in.Param("owner"), in.Param("repo"), pull),
                 {},
                 false};
  }
  if (get) {
    // The views are turned into text while the lock is held, so the reply refers to nothing in the
    // Store.
    std::lock_guard lock(st.mu);
    if (op == "state") return Ok(StateView(st.state));
    if (op == "requests") {
      Json list = Json::array();
      for (const auto& r : st.log) list.push_back(RequestJson(r));
      return Ok(Json{{"connections", st.connections.size()}, {"requests", list}});
    }
    if (op == "failures") {
      Json list = Json::array();
      for (const auto& r : st.rules) list.push_back(RuleJson(r));
      return Ok(list);
    }
    return Problem(fmt::format("unknown control endpoint GET {}", in.path), 404);
  }
  if (!post) return Problem(fmt::format("unknown control endpoint {} {}", in.method, in.path), 404);

  // An empty body counts as {}, so resetting and clearing need none. With exceptions turned off,
  // parse returns a discarded value for bad JSON. Parsing comes before the lock, so a long body
  // holds up no other thread.
  Json body = in.body.empty() ? Json::object() : Json::parse(in.body, nullptr, false);
  if (body.is_discarded()) return Problem("the body is not JSON");
  // Held until the reply is built, so other threads see each operation as one step.
  std::lock_guard lock(st.mu);
  if (op == "reset") {
    ResetStore(st);
    return Ok(Json{{"ok", true}});
  }
  if (op == "requests/clear") {
    st.log.clear();
    st.connections.clear();
    return Ok(Json{{"ok", true}});
  }
  if (op == "failures/clear") {
    st.rules.clear();
    return Ok(Json{{"ok", true}});
  }
  if (op == "failures") {
    std::string error = AddRules(st, body);
    return error.empty() ? Ok(Json{{"ok", true}}) : Problem(error);
  }
  // The new limits replace the old ones as a whole: {"per_minute": 5} also sets the hourly limit
  // to 0. What st.writes gathered under the old limits goes with them.
  if (op == "limits") {
    auto limits = ReadLimits(body);
    if (!limits.ok()) return Problem(limits.error);
    st.limits = limits.value;
    st.writes.clear();
    return Ok(Json{{"ok", true}});
  }
  if (op == "token") {
    std::string error = ReadToken(st, body, true);
    return error.empty() ? Ok(Json{{"ok", true}}) : Problem(error);
  }
  if (op == "lock") {
    // A missing key reads as null here and fails the same type test as a wrong value. The object
    // test must stay first, since value() throws on anything but an object. The branches below
    // check their members in the same way.
    if (!body.is_object() || !body.value("owner", Json()).is_string() ||
        !body.value("repo", Json()).is_string() || !body.value("pull", Json()).is_number_integer()) {
      return Problem("expected \"owner\", \"repo\" and \"pull\"");
    }
    // Left out, "locked" means true; an explicit null is refused, because the default stands in
    // only for a missing key.
    Json locked = body.value("locked", Json(true));
    if (!locked.is_boolean()) return Problem("\"locked\" must be true or false");
    return Done(LockPull(st.state, body["owner"], body["repo"], body["pull"], locked.get<bool>()),
                Json{{"ok", true}});
  }
  if (op == "pulls") {
    auto p = ReadPull(body);
    if (!p.ok()) return Problem(p.error);
    return Done(AddPull(st.state, p.value), Json{{"ok", true}});
  }
  if (op == "head") {
    if (!body.is_object()) return Problem("expected a JSON object");
    // A missing "diff" arrives as null and is read as no diff, so SetHead can tell it from {}, an
    // empty one.
    auto diff = ReadDiff(body.value("diff", Json()));
    if (!diff.ok()) return Problem(diff.error);
    if (!body.value("owner", Json()).is_string() || !body.value("repo", Json()).is_string() ||
        !body.value("pull", Json()).is_number_integer() || !body.value("sha", Json()).is_string()) {
      return Problem("expected \"owner\", \"repo\", \"pull\" and \"sha\"");
    }
    return Done(SetHead(st.state, body["owner"], body["repo"], body["pull"], body["sha"], diff.value),
                Json{{"ok", true}});
  }
  if (op == "threads") {
    auto t = ReadThread(body);
    if (!t.ok()) return Problem(t.error);
    auto added = AddThread(st.state, t.value);
    return Done(added, Json{{"id", added.value}});
  }
  if (op == "threads/mark") {
    if (!body.is_object() || !body.value("id", Json()).is_string()) return Problem("\"id\" must be a string");
    // A flag that is left out or null stays unset, apart from false: {"id": "x", "resolved": true}
    // passes true for resolved and no value for outdated.
    std::optional<bool> flags[2];
    const char* names[2] = {"resolved", "outdated"};
    for (int i = 0; i < 2; ++i) {
      if (!body.contains(names[i]) || body[names[i]].is_null()) continue;
      if (!body[names[i]].is_boolean()) return Problem(fmt::format("\"{}\" must be true or false", names[i]));
      flags[i] = body[names[i]].get<bool>();
    }
    // Binds by position, so the names here must keep the order of the names array.
    auto& [resolved, outdated] = flags;
    return Done(MarkThread(st.state, body["id"], resolved, outdated), Json{{"ok", true}});
  }
  if (op == "threads/reply") {
    if (!body.is_object() || !body.value("id", Json()).is_string() || !body.value("body", Json()).is_string())
      return Problem("expected \"id\" and \"body\"");
    Json user = body.value("user", Json("octocat"));
    if (!user.is_string()) return Problem("\"user\" must be a string");
    auto added = ReplyToThread(st.state, body["id"], body["body"], user);
    return Done(added, Json{{"id", added.value}});
  }
  if (op == "issue-comments/web-edit") {
    if (!body.is_object() || !body.value("owner", Json()).is_string() ||
        !body.value("repo", Json()).is_string() || !body.value("id", Json()).is_number_integer()) {
      return Problem("expected \"owner\", \"repo\" and \"id\"");
    }
    // No "body" leaves the text unset, which differs from an empty text; a null body is refused.
    std::optional<std::string> text;
    if (body.contains("body")) {
      if (!body["body"].is_string()) return Problem("\"body\" must be a string");
      text = body["body"].get<std::string>();
    }
    return Done(WebEditIssueComment(st.state, body["owner"], body["repo"], body["id"], text),
                Json{{"ok", true}});
  }
  if (op == "issue-comments") {
    auto c = ReadComment(body);
    if (!c.ok()) return Problem(c.error);
    auto added = AddIssueComment(st.state, c.value);
    return Done(added, Json{{"id", added.value}});
  }
  return Problem(fmt::format("unknown control endpoint POST {}", in.path), 404);
}

// Stops at the first error, and what was applied before it stays: when the third pull is bad, the
// first two remain and no thread is read.
std::string ApplySeed(Store& st, const Json& seed) {
  if (!seed.is_object()) return "the seed must be a JSON object";
  std::lock_guard lock(st.mu);
  if (std::string error = ReadToken(st, seed, false); !error.empty()) return error;
  // Runs apply on the entries of one list; a missing list is no error. The key goes in front of an
  // entry's error, so a pull without a sha gives: pulls: "sha" is missing.
  auto each = [&](const char* key, auto apply) -> std::string {
    if (!seed.contains(key)) return "";
    if (!seed[key].is_array()) return fmt::format("\"{}\" must be a list", key);
    for (const auto& item : seed[key]) {
      std::string error = apply(item);
      if (!error.empty()) return fmt::format("{}: {}", key, error);
    }
    return "";
  };
  // The lists are applied in this order, whatever their order in the seed, so a thread or comment
  // can name a pull that the same seed adds.
  std::string error = each("pulls", [&](const Json& j) {
    auto p = ReadPull(j);
    return p.ok() ? AddPull(st.state, p.value).error : p.error;
  });
  if (error.empty()) {
    error = each("review_threads", [&](const Json& j) {
      auto t = ReadThread(j);
      return t.ok() ? AddThread(st.state, t.value).error : t.error;
    });
  }
  if (error.empty()) {
    error = each("issue_comments", [&](const Json& j) {
      auto c = ReadComment(j);
      return c.ok() ? AddIssueComment(st.state, c.value).error : c.error;
    });
  }
  // As in the control request, this may be a single rule instead of a list.
  if (error.empty() && seed.contains("failures")) error = AddRules(st, seed["failures"]);
  if (error.empty() && seed.contains("limits")) {
    auto limits = ReadLimits(seed["limits"]);
    error = limits.error;
    if (limits.ok()) st.limits = limits.value;
  }
  return error;
}

}  // namespace github_sim
