#include "tools/github-sim/graphql.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "tools/github-sim/edits.h"
#include "tools/github-sim/graphql_parse.h"
#include "tools/github-sim/ids.h"
#include "tools/github-sim/views.h"

namespace github_sim {
namespace {

// The part of GitHub's schema that the simulator knows: a field of an object type and its type.
struct SchemaField {
  std::string_view owner;
  std::string_view name;
  std::string_view type;
  bool object;
};

constexpr SchemaField kSchema[] = {
    {"Query", "repository", "Repository", true},
    {"Mutation", "resolveReviewThread", "ResolveReviewThreadPayload", true},
    {"Repository", "id", "ID", false},
    {"Repository", "name", "String", false},
    {"Repository", "nameWithOwner", "String", false},
    {"Repository", "pullRequest", "PullRequest", true},
    {"PullRequest", "id", "ID", false},
    {"PullRequest", "number", "Int", false},
    {"PullRequest", "title", "String", false},
    {"PullRequest", "state", "PullRequestState", false},
    {"PullRequest", "headRefName", "String", false},
    {"PullRequest", "headRefOid", "GitObjectID", false},
    {"PullRequest", "reviewThreads", "PullRequestReviewThreadConnection", true},
    {"PullRequestReviewThreadConnection", "nodes", "PullRequestReviewThread", true},
    {"PullRequestReviewThreadConnection", "pageInfo", "PageInfo", true},
    {"PullRequestReviewThreadConnection", "totalCount", "Int", false},
    {"PageInfo", "hasNextPage", "Boolean", false},
    {"PageInfo", "hasPreviousPage", "Boolean", false},
    {"PageInfo", "startCursor", "String", false},
    {"PageInfo", "endCursor", "String", false},
    {"PullRequestReviewThread", "id", "ID", false},
    {"PullRequestReviewThread", "path", "String", false},
    {"PullRequestReviewThread", "line", "Int", false},
    {"PullRequestReviewThread", "startLine", "Int", false},
    {"PullRequestReviewThread", "originalLine", "Int", false},
    {"PullRequestReviewThread", "originalStartLine", "Int", false},
    {"PullRequestReviewThread", "diffSide", "DiffSide", false},
    {"PullRequestReviewThread", "isResolved", "Boolean", false},
    {"PullRequestReviewThread", "isOutdated", "Boolean", false},
    {"PullRequestReviewThread", "isCollapsed", "Boolean", false},
    {"PullRequestReviewThread", "comments", "PullRequestReviewCommentConnection", true},
    {"PullRequestReviewCommentConnection", "nodes", "PullRequestReviewComment", true},
    {"PullRequestReviewCommentConnection", "pageInfo", "PageInfo", true},
    {"PullRequestReviewCommentConnection", "totalCount", "Int", false},
    {"PullRequestReviewComment", "id", "ID", false},
    {"PullRequestReviewComment", "databaseId", "Int", false},
    {"PullRequestReviewComment", "body", "String", false},
    {"PullRequestReviewComment", "author", "Actor", true},
    {"PullRequestReviewComment", "createdAt", "DateTime", false},
    {"PullRequestReviewComment", "path", "String", false},
    {"PullRequestReviewComment", "outdated", "Boolean", false},
    {"Actor", "login", "String", false},
    {"ResolveReviewThreadPayload", "clientMutationId", "String", false},
    {"ResolveReviewThreadPayload", "thread", "PullRequestReviewThread", true},
};

const SchemaField* Lookup(std::string_view owner, std::string_view name) {
  for (const auto& f : kSchema) {
    if (f.owner == owner && f.name == name) return &f;
  }
  return nullptr;
}

constexpr std::int64_t kMaxPage = 100;

Json Error(const std::string& message, const GqlField* at, const Json& path) {
  Json e{{"message", message}};
  if (at != nullptr) e["locations"] = Json::array({Json{{"line", at->line}, {"column", at->column}}});
  if (!path.empty()) e["path"] = path;
  return e;
}

Json Extend(Json path, const std::string& key) {
  path.push_back(key);
  return path;
}

// Checks the arguments of a field that takes some; returns the problem, or "".
std::string CheckArgs(const GqlField& f) {
  if (f.args.find('$') != std::string::npos) return "Variables are not supported by this server";
  auto require = [&](std::initializer_list<const char*> names) {
    std::vector<std::string> missing;
    for (const char* n : names) {
      if (!HasArg(f.args, n)) missing.emplace_back(n);
    }
    return missing.empty() ? std::string()
                           : fmt::format("Field '{}' is missing required arguments: {}", f.name,
                                         fmt::join(missing, ", "));
  };
  auto invalid = [&](const char* arg, const char* type) {
    return fmt::format("Argument '{}' on Field '{}' has an invalid value. Expected type '{}'.", arg, f.name,
                       type);
  };
  if (f.name == "repository") {
    if (auto m = require({"owner", "name"}); !m.empty()) return m;
    if (!StringArg(f.args, "owner")) return invalid("owner", "String!");
    if (!StringArg(f.args, "name")) return invalid("name", "String!");
  } else if (f.name == "pullRequest") {
    if (auto m = require({"number"}); !m.empty()) return m;
    if (!IntArg(f.args, "number")) return invalid("number", "Int!");
  } else if (f.name == "reviewThreads" || f.name == "comments") {
    if (HasArg(f.args, "last") || HasArg(f.args, "before")) {
      return fmt::format("This server pages the `{}` connection with `first` and `after` only", f.name);
    }
    if (!HasArg(f.args, "first")) {
      return fmt::format(
          "You must provide a `first` or `last` value to properly paginate the `{}` connection.", f.name);
    }
    auto first = IntArg(f.args, "first");
    if (!first) return invalid("first", "Int");
    if (*first < 0) return fmt::format("`first` on the `{}` connection cannot be less than zero.", f.name);
    if (*first > kMaxPage) {
      return fmt::format(
          "Requesting {} records on the `{}` connection exceeds the `first` limit of {} records.", *first,
          f.name, kMaxPage);
    }
    if (HasArg(f.args, "after")) {
      auto after = StringArg(f.args, "after");
      if (!after) return invalid("after", "String");
      if (!CursorPosition(*after)) return fmt::format("`{}` does not appear to be a valid cursor.", *after);
    }
  } else if (f.name == "resolveReviewThread") {
    if (!HasArg(f.args, "input")) return require({"input"});
    if (!StringArg(f.args, "threadId")) {
      return "Argument 'threadId' on InputObject 'ResolveReviewThreadInput' is required. Expected type ID!";
    }
  }
  return "";
}

// Checks the selections against the schema; appends GraphQL's static errors.
void Validate(std::string_view type, const std::vector<GqlField>& selections, const Json& path,
              Json& errors) {
  for (const auto& f : selections) {
    Json here = Extend(path, f.name);
    if (f.name == "__typename") continue;
    const SchemaField* def = Lookup(type, f.name);
    if (def == nullptr) {
      Json e = Error(fmt::format("Field '{}' doesn't exist on type '{}'", f.name, type), &f, here);
      e["extensions"] = Json{{"code", "undefinedField"}, {"typeName", type}, {"fieldName", f.name}};
      errors.push_back(e);
      continue;
    }
    if (def->object && !f.has_selections) {
      errors.push_back(Error(fmt::format("Field must have selections (field '{0}' returns {1} but has no "
                                         "selections. Did you mean '{0} {{ ... }}'?)",
                                         f.name, def->type),
                             &f, here));
      continue;
    }
    if (!def->object && f.has_selections) {
      std::vector<std::string> names;
      for (const auto& s : f.selections) names.push_back(s.name);
      errors.push_back(Error(fmt::format("Selections can't be made on scalars (field '{}' returns {} but has "
                                         "selections [{}])",
                                         f.name, def->type, fmt::join(names, ", ")),
                             &f, here));
      continue;
    }
    if (std::string problem = CheckArgs(f); !problem.empty()) {
      errors.push_back(Error(problem, &f, here));
      continue;
    }
    if (def->object) Validate(def->type, f.selections, here, errors);
  }
}

Json Nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Runs a validated document against the state.
class Executor {
 public:
  explicit Executor(State& s) : s_(s) {}

  Json errors = Json::array();

  Json Query(const std::vector<GqlField>& selections) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "__typename") {
        out[f.alias] = "Query";
        continue;
      }
      std::string owner = *StringArg(f.args, "owner");
      std::string name = *StringArg(f.args, "name");
      Repo* repo = s_.FindRepo(owner, name);
      if (repo == nullptr) {
        out[f.alias] = nullptr;
        NotFound(fmt::format("Could not resolve to a Repository with the name '{}/{}'.", owner, name), f,
                 Json::array({f.alias}));
        continue;
      }
      out[f.alias] = Repository(f.selections, *repo, Json::array({f.alias}));
    }
    return out;
  }

  Json Mutation(const std::vector<GqlField>& selections) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "__typename") {
        out[f.alias] = "Mutation";
        continue;
      }
      std::string id = *StringArg(f.args, "threadId");
      ReviewThread* t = s_.FindThread(id);
      if (t == nullptr) {
        out[f.alias] = nullptr;
        NotFound(fmt::format("Could not resolve to a node with the global id of '{}'", id), f,
                 Json::array({f.alias}));
        continue;
      }
      t->resolved = true;
      auto mutation_id = StringArg(f.args, "clientMutationId");
      Json payload = Json::object();
      for (const auto& p : f.selections) {
        if (p.name == "clientMutationId") {
          payload[p.alias] = mutation_id ? Json(*mutation_id) : Json(nullptr);
        } else if (p.name == "thread") {
          payload[p.alias] = Thread(p.selections, *t);
        } else {
          payload[p.alias] = "ResolveReviewThreadPayload";
        }
      }
      out[f.alias] = payload;
    }
    return out;
  }

 private:
  void NotFound(const std::string& message, const GqlField& f, const Json& path) {
    Json e{{"type", "NOT_FOUND"}, {"path", path}};
    e["locations"] = Json::array({Json{{"line", f.line}, {"column", f.column}}});
    e["message"] = message;
    errors.push_back(e);
  }

  Json Repository(const std::vector<GqlField>& selections, Repo& repo, const Json& path) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "id") {
        out[f.alias] = NodeId("R", repo.id);
      } else if (f.name == "name") {
        out[f.alias] = repo.name;
      } else if (f.name == "nameWithOwner") {
        out[f.alias] = fmt::format("{}/{}", repo.owner, repo.name);
      } else if (f.name == "pullRequest") {
        std::int64_t number = *IntArg(f.args, "number");
        auto it = repo.pulls.find(number);
        if (it == repo.pulls.end()) {
          out[f.alias] = nullptr;
          NotFound(fmt::format("Could not resolve to a PullRequest with the number of {}.", number), f,
                   Extend(path, f.alias));
          continue;
        }
        out[f.alias] = PullRequest(f.selections, it->second);
      } else {
        out[f.alias] = "Repository";
      }
    }
    return out;
  }

  Json PullRequest(const std::vector<GqlField>& selections, Pull& pull) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "id") {
        out[f.alias] = pull.node_id;
      } else if (f.name == "number") {
        out[f.alias] = pull.number;
      } else if (f.name == "title") {
        out[f.alias] = pull.title;
      } else if (f.name == "state") {
        out[f.alias] = "OPEN";
      } else if (f.name == "headRefName") {
        out[f.alias] = pull.head_ref;
      } else if (f.name == "headRefOid") {
        out[f.alias] = pull.sha;
      } else if (f.name == "reviewThreads") {
        out[f.alias] = Page(f, pull.threads, "PullRequestReviewThreadConnection",
                            [&](const GqlField& n, ReviewThread& t) { return Thread(n.selections, t); });
      } else {
        out[f.alias] = "PullRequest";
      }
    }
    return out;
  }

  Json Thread(const std::vector<GqlField>& selections, ReviewThread& t) {
    Json out = Json::object();
    for (const auto& f : selections) {
      const std::string& n = f.name;
      if (n == "id") {
        out[f.alias] = t.id;
      } else if (n == "path") {
        out[f.alias] = t.path;
      } else if (n == "line") {  // an outdated thread no longer has a line in the current diff
        out[f.alias] = t.outdated ? Json(nullptr) : Json(t.line);
      } else if (n == "startLine") {
        out[f.alias] = t.outdated ? Json(nullptr) : Nullable(t.start_line);
      } else if (n == "originalLine") {
        out[f.alias] = t.line;
      } else if (n == "originalStartLine") {
        out[f.alias] = Nullable(t.start_line);
      } else if (n == "diffSide") {
        out[f.alias] = "RIGHT";
      } else if (n == "isResolved") {
        out[f.alias] = t.resolved;
      } else if (n == "isOutdated") {
        out[f.alias] = t.outdated;
      } else if (n == "isCollapsed") {
        out[f.alias] = t.resolved;
      } else if (n == "comments") {
        out[f.alias] =
            Page(f, t.comments, "PullRequestReviewCommentConnection",
                 [&](const GqlField& c, ReviewComment& rc) { return Comment(c.selections, t, rc); });
      } else {
        out[f.alias] = "PullRequestReviewThread";
      }
    }
    return out;
  }

  Json Comment(const std::vector<GqlField>& selections, const ReviewThread& t, const ReviewComment& c) {
    Json out = Json::object();
    for (const auto& f : selections) {
      const std::string& n = f.name;
      if (n == "id") {
        out[f.alias] = c.node_id;
      } else if (n == "databaseId") {
        out[f.alias] = c.id;
      } else if (n == "body") {
        out[f.alias] = c.body;
      } else if (n == "author") {
        Json author = Json::object();
        for (const auto& a : f.selections) author[a.alias] = a.name == "login" ? c.user : "User";
        out[f.alias] = author;
      } else if (n == "createdAt") {
        out[f.alias] = Timestamp(c.created);
      } else if (n == "path") {
        out[f.alias] = t.path;
      } else if (n == "outdated") {
        out[f.alias] = t.outdated;
      } else {
        out[f.alias] = "PullRequestReviewComment";
      }
    }
    return out;
  }

  // One page of a connection: `first` items after the `after` cursor (positions count from 1).
  template <class Item, class Node>
  Json Page(const GqlField& f, std::vector<Item>& items, const char* type, Node node) {
    auto first = static_cast<std::size_t>(*IntArg(f.args, "first"));
    std::size_t start = 0;
    if (auto after = StringArg(f.args, "after")) start = static_cast<std::size_t>(*CursorPosition(*after));
    start = std::min(start, items.size());
    std::size_t end = std::min(items.size(), start + first);
    Json out = Json::object();
    for (const auto& sel : f.selections) {
      if (sel.name == "nodes") {
        Json nodes = Json::array();
        for (std::size_t i = start; i < end; ++i) nodes.push_back(node(sel, items[i]));
        out[sel.alias] = nodes;
      } else if (sel.name == "totalCount") {
        out[sel.alias] = items.size();
      } else if (sel.name == "pageInfo") {
        Json info = Json::object();
        for (const auto& p : sel.selections) {
          if (p.name == "hasNextPage") {
            info[p.alias] = end < items.size();
          } else if (p.name == "hasPreviousPage") {
            info[p.alias] = start > 0;
          } else if (p.name == "startCursor") {
            info[p.alias] = end > start ? Json(Cursor(static_cast<std::int64_t>(start) + 1)) : Json(nullptr);
          } else if (p.name == "endCursor") {
            info[p.alias] = end > start ? Json(Cursor(static_cast<std::int64_t>(end))) : Json(nullptr);
          } else {
            info[p.alias] = "PageInfo";
          }
        }
        out[sel.alias] = info;
      } else {
        out[sel.alias] = type;
      }
    }
    return out;
  }

  State& s_;
};

Reply Answer(const Json& j) { return Reply{200, std::string(kJsonType), Dump(j), {}, false}; }

}  // namespace

Reply HandleGraphql(State& s, const std::string& body) {
  Json request = Json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return Reply{400,
                 std::string(kJsonType),
                 ErrorBody("Problems parsing JSON", 400, "https://docs.github.com/graphql"),
                 {},
                 false};
  }
  auto q = request.find("query");
  if (q == request.end() || !q->is_string()) {
    return Answer(Json{
        {"errors",
         Json::array({Json{{"message", "A query attribute must be specified and must be a string."}}})}});
  }
  GqlParse parsed = ParseGraphql(q->get<std::string>());
  if (!parsed.error.empty()) {
    return Answer(
        Json{{"errors", Json::array({Json{{"message", parsed.error},
                                          {"locations", Json::array({Json{{"line", parsed.line},
                                                                          {"column", parsed.column}}})}}})}});
  }
  const char* root = parsed.doc.mutation ? "Mutation" : "Query";
  Json errors = Json::array();
  Validate(root, parsed.doc.selections, Json::array({parsed.doc.mutation ? "mutation" : "query"}), errors);
  if (!errors.empty()) return Answer(Json{{"errors", errors}});

  Executor run(s);
  Json data = parsed.doc.mutation ? run.Mutation(parsed.doc.selections) : run.Query(parsed.doc.selections);
  Json answer{{"data", data}};
  if (!run.errors.empty()) answer["errors"] = run.errors;
  return Answer(answer);
}

}  // namespace github_sim
