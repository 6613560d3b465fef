/*
 * Turns the JSON of control requests and seed entries into plain records, and logged requests and
 * failure rules back into JSON. A reader wraps its object in Members, takes the fields one after
 * another and looks at the collected error afterwards, so the first problem is the one reported;
 * lists and maps inside the object are checked in the reader itself. The result is either a filled
 * record with an empty error or an empty record with a text. Nothing here touches the Store, and
 * members with unknown names are ignored.
 */
#include "tools/github-sim/control_json.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace github_sim {
namespace {

// Reads members of one object, remembering the first problem.
class Members {
 public:
  // Keeps a reference, so the JSON must outlive this object. For anything but an object the error
  // is set here, and Find then returns null for every name without adding to it.
  explicit Members(const Json& j) : j_(j) {
    if (!j.is_object()) error = "expected a JSON object";
  }

  // Empty while all is well. Once set it is not replaced, so later problems do not hide the first.
  std::string error;

  // A wrong type gives the fallback too, just like a missing member, so the result counts only
  // once error has been found empty.
  std::string Text(const char* name, bool required, std::string fallback = "") {
    const Json* v = Find(name, required);
    if (v == nullptr) return fallback;
    if (!v->is_string()) {
      Fail(name, "a string");
      return fallback;
    }
    return v->get<std::string>();
  }

  // Only whole JSON numbers pass: 3 does, while 3.0 and "3" are refused.
  std::int64_t Integer(const char* name, bool required, std::int64_t fallback = 0) {
    const Json* v = Find(name, required);
    if (v == nullptr) return fallback;
    if (!v->is_number_integer()) {
      Fail(name, "an integer");
      return fallback;
    }
    return v->get<std::int64_t>();
  }

  // Looking first tells a missing member from a 0. A wrong type gives 0 here, with error set.
  std::optional<std::int64_t> MaybeInteger(const char* name) {
    if (Find(name, false) == nullptr) return std::nullopt;
    return Integer(name, false);
  }

  std::optional<bool> MaybeFlag(const char* name) {
    const Json* v = Find(name, false);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) {
      Fail(name, "true or false");
      return std::nullopt;
    }
    return v->get<bool>();
  }

  // A null member counts as missing, so {"title": null} reads like {}. The pointer leads into the
  // JSON itself and is valid only as long as that is.
  const Json* Find(const char* name, bool required) {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(name);
    if (it == j_.end() || it->is_null()) {
      if (required && error.empty()) error = fmt::format("\"{}\" is missing", name);
      return nullptr;
    }
    return &*it;
  }

 private:
  void Fail(const char* name, const char* what) {
    if (error.empty()) error = fmt::format("\"{}\" must be {}", name, what);
  }

  const Json& j_;
};

}  // namespace

// Null means that no diff was given and is no error; {} is a diff without files.
Outcome<std::optional<Diff>> ReadDiff(const Json& j) {
  if (j.is_null()) return {std::nullopt, ""};
  if (!j.is_object()) return {std::nullopt, "\"diff\" must map paths to lists of lines"};
  Diff diff;
  for (const auto& [path, lines] : j.items()) {
    if (!lines.is_array())
      return {std::nullopt, fmt::format("the diff lines of \"{}\" must be a list", path)};
    // Creates the entry even when the list is empty, so such a path is in the diff with no lines.
    auto& set = diff[path];
    for (const auto& l : lines) {
      std::int64_t first = 0;
      std::int64_t last = 0;
      if (l.is_number_integer()) {
        // The whole text has to match; a number too large for 64 bits makes the match fail and
        // ends in the same error.
        first = last = l.get<std::int64_t>();
      } else if (!l.is_string() || !RE2::FullMatch(l.get<std::string>(), R"((\d+)-(\d+))", &first, &last)) {
        return {std::nullopt,
                fmt::format("diff line {} of \"{}\" is neither a number nor \"first-last\"", Dump(l), path)};
      }
      // Bounds the loop below, which stores each line by itself. The difference is compared, so
      // "1-100001" still passes and "1-100002" does not.
      if (last - first > 100000) return {std::nullopt, fmt::format("diff range {} is too long", Dump(l))};
      for (std::int64_t n = first; n <= last; ++n) set.insert(n);
    }
  }
  return {std::move(diff), ""};
}

Outcome<NewPull> ReadPull(const Json& j) {
  Members m(j);
  NewPull p;
  p.owner = m.Text("owner", true);
  p.repo = m.Text("repo", true);
  p.number = m.Integer("number", true);
  p.sha = m.Text("sha", true);
  p.title = m.Text("title", false);
  p.headRef = m.Text("head_ref", false);
  p.baseRef = m.Text("base_ref", false, "main");
  p.locked = m.MaybeFlag("locked").value_or(false);
  // The plain fields are settled before the diff is read. The Find calls below ask for optional
  // members and set no error, so m.error needs no second look.
  if (!m.error.empty()) return {{}, m.error};
  if (const Json* d = m.Find("diff", false)) {
    auto diff = ReadDiff(*d);
    if (!diff.ok()) return {{}, diff.error};
    p.diff = std::move(diff.value);
  }
  if (const Json* files = m.Find("no_patch", false)) {
    if (!files->is_array()) return {{}, "\"no_patch\" must be a list of paths"};
    for (const auto& f : *files) {
      if (!f.is_string()) return {{}, "\"no_patch\" must be a list of paths"};
      p.noPatch.insert(f.get<std::string>());
    }
  }
  return {std::move(p), ""};
}

Outcome<NewThread> ReadThread(const Json& j) {
  Members m(j);
  NewThread t;
  t.owner = m.Text("owner", true);
  t.repo = m.Text("repo", true);
  t.pull = m.Integer("pull", true);
  t.path = m.Text("path", true);
  t.line = m.Integer("line", true);
  t.startLine = m.MaybeInteger("start_line");
  // Passing the record's own value as the fallback keeps the default that NewThread sets.
  t.user = m.Text("user", false, t.user);
  t.resolved = m.MaybeFlag("resolved").value_or(false);
  t.outdated = m.MaybeFlag("outdated").value_or(false);
  // A "bodies" list takes precedence, and "body" is then not read at all; without the list "body"
  // is required and becomes the only text. An empty list is accepted and gives a thread without
  // texts.
  if (const Json* bodies = m.Find("bodies", false)) {
    if (!bodies->is_array()) return {{}, "\"bodies\" must be a list of texts"};
    for (const auto& b : *bodies) {
      if (!b.is_string()) return {{}, "\"bodies\" must be a list of texts"};
      t.bodies.push_back(b.get<std::string>());
    }
  } else {
    t.bodies.push_back(m.Text("body", true));
  }
  // Checked only here because reading "body" just above can set the error as well.
  if (!m.error.empty()) return {{}, m.error};
  return {std::move(t), ""};
}

Outcome<NewComment> ReadComment(const Json& j) {
  Members m(j);
  NewComment c;
  c.owner = m.Text("owner", true);
  c.repo = m.Text("repo", true);
  c.pull = m.Integer("pull", true);
  c.body = m.Text("body", true);
  c.user = m.Text("user", false, c.user);
  if (!m.error.empty()) return {{}, m.error};
  return {std::move(c), ""};
}

// No member is required, so only types are checked here; AddRules passes the result on to
// CompileRule, which can still refuse it.
Outcome<FailureRule> ReadRule(const Json& j) {
  Members m(j);
  FailureRule r;
  r.method = m.Text("method", false);
  r.path = m.Text("path", false);
  r.kind = m.Text("kind", false, r.kind);
  r.status = static_cast<int>(m.Integer("status", false, 0));
  r.contentType = m.Text("content_type", false);
  r.count = static_cast<int>(m.Integer("count", false, 1));
  r.after = static_cast<int>(m.Integer("after", false, 0));
  r.stallMs = static_cast<int>(m.Integer("stall_ms", false, 0));
  r.bytes = m.Integer("bytes", false, 0);
  r.sha = m.Text("sha", false);
  // A body that is not a string is stored as its JSON text, so a rule can hold an object without
  // quoting it. When left out or null, r.body stays unset, which differs from an empty text.
  if (const Json* body = m.Find("body", false))
    r.body = body->is_string() ? body->get<std::string>() : Dump(*body);
  if (const Json* headers = m.Find("headers", false)) {
    if (!headers->is_object()) return {{}, "\"headers\" must map names to texts"};
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return {{}, "\"headers\" must map names to texts"};
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (!m.error.empty()) return {{}, m.error};
  return {std::move(r), ""};
}

Outcome<Limits> ReadLimits(const Json& j) {
  Members m(j);
  Limits l;
  l.perMinute = static_cast<int>(m.Integer("per_minute", false, 0));
  l.perHour = static_cast<int>(m.Integer("per_hour", false, 0));
  if (!m.error.empty()) return {{}, m.error};
  // 0 is allowed, and is also what a limit that was left out reads as.
  if (l.perMinute < 0 || l.perHour < 0) return {{}, "limits must be at least 0"};
  return {l, ""};
}

Json RequestJson(const LoggedRequest& r) {
  Json headers = Json::object();
  // Where a name occurs twice in r.headers, the last value is the one shown.
  for (const auto& [name, value] : r.headers) headers[name] = value;
  return Json{{"method", r.method},         {"path", r.path},     {"query", r.query},
              {"status", r.status},         {"at_ms", r.atMs},    {"remote_port", r.remotePort},
              {"connection", r.connection}, {"headers", headers}, {"body", r.body}};
}

// Uses the member names that ReadRule takes, so a listed rule can be read again: a null body
// counts as missing there, and "seen" and "fired" are ignored.
Json RuleJson(const ActiveRule& a) {
  const FailureRule& r = a.rule;
  Json headers = Json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  return Json{{"method", r.method},
              {"path", r.path},
              {"kind", r.kind},
              {"status", r.status},
              {"body", r.body ? Json(*r.body) : Json(nullptr)},
              {"content_type", r.contentType},
              {"count", r.count},
              {"after", r.after},
              {"headers", headers},
              {"stall_ms", r.stallMs},
              {"bytes", r.bytes},
              {"sha", r.sha},
              {"seen", a.seen},
              {"fired", a.fired}};
}

}  // namespace github_sim
