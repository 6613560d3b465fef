/*
 * Answers a GraphQL request in stages, each able to stop it before the next: read the JSON body,
 * take the query string, parse it, check it against the schema, then run it on the state. The
 * Executor relies on that order: it dereferences arguments and cursors without testing them,
 * because Validate has already refused documents where they are missing or malformed. Its methods
 * nest as the data does, building JSON objects keyed by the aliases asked for, with lists going
 * through one paging template. A lookup that fails puts null in the data and adds to a shared
 * error list, which joins the answer at the end.
 */
#include "tools/github-sim/graphql.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "tools/github-sim/graphql_check.h"
#include "tools/github-sim/graphql_parse.h"
#include "tools/github-sim/ids.h"
#include "tools/github-sim/views.h"

namespace github_sim {
namespace {

// An absent value becomes an explicit JSON null, so the key asked for is still in the answer.
Json Nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A login as GraphQL's `author { login }` gives it: a bot's without its "[bot]".
std::string GraphqlLogin(std::string login) {
  constexpr std::string_view kBot = "[bot]";
  // The strict `>` leaves a login that is nothing but "[bot]" whole. For example "ci[bot]" has 7
  // characters and is cut to 2, giving "ci".
  if (login.size() > kBot.size() && login.compare(login.size() - kBot.size(), kBot.size(), kBot) == 0) {
    login.resize(login.size() - kBot.size());
  }
  return login;
}

// The kind of actor a login names: bots are spelled with "[bot]" at the end in the state.
const char* ActorType(const std::string& login) { return GraphqlLogin(login) == login ? "User" : "Bot"; }

// Runs a validated document against the state.
class Executor {
 public:
  Executor(State& s, std::string viewer, bool readOnly)
      : s_(s), viewer_(std::move(viewer)), readOnly_(readOnly) {}

  // Filled while the fields run and read by HandleGraphql afterwards. A field that fails appends
  // here and leaves null under its alias, while the fields beside it are still answered.
  Json errors = Json::array();

  // Results are keyed by alias, so a document can ask for two repositories under different aliases
  // and get both.
  Json Query(const std::vector<GqlField>& selections) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "__typename") {
        out[f.alias] = "Query";
        continue;
      }
      if (f.name == "viewer") {
        Json user = Json::object();
        for (const auto& u : f.selections) user[u.alias] = u.name == "login" ? Json(viewer_) : Json("User");
        out[f.alias] = user;
        continue;
      }
      // Dereferenced untested: only `repository` gets this far, and CheckArgs refuses it unless
      // both arguments read as strings.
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

  // Fields run in document order and nothing is rolled back: a thread resolved by one field stays
  // resolved when a later field fails.
  Json Mutation(const std::vector<GqlField>& selections) {
    Json out = Json::object();
    for (const auto& f : selections) {
      if (f.name == "__typename") {
        out[f.alias] = "Mutation";
        continue;
      }
      std::string id = *StringArg(f.args, "threadId");
      // Tested before the thread is looked up, so a read-only token gets FORBIDDEN for an unknown
      // id too, and the state is not touched.
      if (readOnly_) {
        out[f.alias] = nullptr;
        Json e{{"type", "FORBIDDEN"}, {"path", Json::array({f.alias})}};
        e["extensions"] = Json{{"saml_failure", false}};
        e["locations"] = Json::array({Json{{"line", f.line}, {"column", f.column}}});
        e["message"] = "Resource not accessible by integration";
        errors.push_back(e);
        continue;
      }
      ReviewThread* t = s_.FindThread(id);
      if (t == nullptr) {
        out[f.alias] = nullptr;
        NotFound(fmt::format("Could not resolve to a node with the global id of '{}'", id), f,
                 Json::array({f.alias}));
        continue;
      }
      // Set before the payload is built, so an `isResolved` asked for in the same mutation already
      // reads true. Resolving a thread twice succeeds both times.
      t->resolved = true;
      // Optional, unlike threadId: it is echoed back to the client, or null when none was sent.
      auto mutationId = StringArg(f.args, "clientMutationId");
      Json payload = Json::object();
      for (const auto& p : f.selections) {
        if (p.name == "clientMutationId") {
          payload[p.alias] = mutationId ? Json(*mutationId) : Json(nullptr);
        } else if (p.name == "thread") {
          payload[p.alias] = Thread(p.selections, *t);
        } else {
          // What remains here is `__typename`, since Validate lets no unknown field through. The
          // last branch of the methods below works the same way, so a field added to the schema
          // table without a branch here would answer with its type's name.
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

  // `path` holds the aliases that lead to this object and is needed only for errors: a missing
  // pull request under plain names is reported at ["repository", "pullRequest"].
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
        out[f.alias] = pull.nodeId;
      } else if (f.name == "number") {
        out[f.alias] = pull.number;
      } else if (f.name == "title") {
        out[f.alias] = pull.title;
      } else if (f.name == "state") {
        out[f.alias] = "OPEN";
      } else if (f.name == "headRefName") {
        out[f.alias] = pull.headRef;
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
        // With `line` 12, an outdated thread answers null here while `originalLine` still gives
        // 12; the start lines follow the same pattern.
        out[f.alias] = t.outdated ? Json(nullptr) : Json(t.line);
      } else if (n == "startLine") {
        out[f.alias] = t.outdated ? Json(nullptr) : Nullable(t.startLine);
      } else if (n == "originalLine") {
        out[f.alias] = t.line;
      } else if (n == "originalStartLine") {
        out[f.alias] = Nullable(t.startLine);
      } else if (n == "diffSide") {
        out[f.alias] = "RIGHT";
      } else if (n == "isResolved") {
        out[f.alias] = t.resolved;
      } else if (n == "isOutdated") {
        out[f.alias] = t.outdated;
      } else if (n == "isCollapsed") {
        // No separate state is kept for this: a thread counts as collapsed exactly when it is
        // resolved.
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

  // The thread is passed along because a comment's `path` and `outdated` are taken from it, not
  // from the comment.
  Json Comment(const std::vector<GqlField>& selections, const ReviewThread& t, const ReviewComment& c) {
    Json out = Json::object();
    for (const auto& f : selections) {
      const std::string& n = f.name;
      if (n == "id") {
        out[f.alias] = c.nodeId;
      } else if (n == "databaseId") {
        out[f.alias] = c.id;
      } else if (n == "body") {
        out[f.alias] = c.body;
      } else if (n == "author") {
        Json author = Json::object();
        // GitHub names the kind of an actor in __typename: a Bot and a User may share a login.
        for (const auto& a : f.selections) {
          // The stored user keeps its "[bot]", so both answers come from one string: "ci[bot]"
          // gives the login "ci" and the type "Bot".
          author[a.alias] = a.name == "login" ? Json(GraphqlLogin(c.user)) : Json(ActorType(c.user));
        }
        out[f.alias] = author;
      } else if (n == "createdAt") {
        out[f.alias] = Timestamp(c.created);
      } else if (n == "path") {
        out[f.alias] = t.path;
      } else if (n == "outdated") {
        out[f.alias] = t.outdated;
      } else if (n == "pullRequestReview") {
        // Every review comment belongs to a review: the one it was sent with, or one of its own.
        Json review = Json::object();
        for (const auto& r : f.selections) {
          review[r.alias] = r.name == "databaseId" ? Json(c.reviewId)
                            : r.name == "id"       ? Json(NodeId("PRR", c.reviewId))
                                                   : Json("PullRequestReview");
        }
        out[f.alias] = review;
      } else {
        out[f.alias] = "PullRequestReviewComment";
      }
    }
    return out;
  }

  // One page of a connection: `first` items after the `after` cursor (positions count from 1).
  template <class Item, class Node>
  Json Page(const GqlField& f, std::vector<Item>& items, const char* type, Node node) {
    // CheckArgs has limited this to 0 through 100, so the cast to an unsigned type keeps the
    // value.
    auto first = static_cast<std::size_t>(*IntArg(f.args, "first"));
    std::size_t start = 0;
    if (auto after = StringArg(f.args, "after")) start = static_cast<std::size_t>(*CursorPosition(*after));
    // A cursor past the end, as after items were removed, gives an empty page instead of an index
    // outside the list. The position of the last item seen, counted from 1, is also the index of
    // the next item, counted from 0. With 5 items, `first: 2` and a cursor for position 2, start
    // is 2 and end is 4, so the third and fourth items are returned.
    start = std::min(start, items.size());
    std::size_t end = std::min(items.size(), start + first);
    Json out = Json::object();
    for (const auto& sel : f.selections) {
      if (sel.name == "nodes") {
        Json nodes = Json::array();
        // The callback gets the `nodes` field itself, whose selections say what to answer for each
        // item.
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
            // Cursors name positions counted from 1, hence the added 1 for the first item; `end`
            // is already the position of the last. In the example of 5 items the page runs from
            // cursor 3 to cursor 4. An empty page, as with `first: 0`, has null for both.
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

  // Held by reference, so a resolved thread is written straight into the caller's State and
  // outlasts this run.
  State& s_;
  std::string viewer_;
  bool readOnly_;
};

// Status 200 serves failures as well as data: past the JSON check, a client has to look at
// `errors` to tell them apart.
Reply Answer(const Json& j) { return Reply{200, std::string(kJsonType), Dump(j), {}, false}; }

}  // namespace

Reply HandleGraphql(State& s, const std::string& viewer, bool readOnly, const std::string& body) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is tested below. Valid JSON that is not an object, such as `[]`, gets the same 400.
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
  // Answered without a `data` key and before anything runs, so a mutation document with one bad
  // field resolves no thread at all.
  if (!errors.empty()) return Answer(Json{{"errors", errors}});

  Executor run(s, viewer, readOnly);
  Json data = parsed.doc.mutation ? run.Mutation(parsed.doc.selections) : run.Query(parsed.doc.selections);
  Json answer{{"data", data}};
  // Added only when something failed, and then beside `data`, so one answer may hold both results
  // and errors.
  if (!run.errors.empty()) answer["errors"] = run.errors;
  return Answer(answer);
}

}  // namespace github_sim
