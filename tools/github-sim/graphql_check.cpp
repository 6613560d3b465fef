/*
 * Walks a parsed document from its root type down, looking up each field in a table of types and
 * fields and following the table's type names into nested selections. Problems are gathered in the
 * caller's error list rather than ending the walk, so one answer can report several. The executor
 * depends on the argument checks made here, as it reads required arguments and cursors without
 * testing them again.
 */
#include "tools/github-sim/graphql_check.h"

#include <fmt/format.h>

#include <string_view>

#include "tools/github-sim/graphql_parse.h"
#include "tools/github-sim/ids.h"

namespace github_sim {
namespace {

// The part of GitHub's schema that the simulator knows: a field of an object type and its type.
struct SchemaField {
  std::string_view owner;
  std::string_view name;
  // For object fields this is also the `owner` under which the nested fields are looked up, so the
  // spelling must match those rows. A list is entered under its item type, as with `nodes`.
  std::string_view type;
  // True when the field must have selections, false when it must have none.
  bool object;
};

// A new row also needs a branch in the executor, and one in CheckArgs if the field takes required
// arguments. `__typename` has no rows because Validate accepts it before the lookup.
constexpr SchemaField kSchema[] = {
    {"Query", "repository", "Repository", true},
    {"Query", "viewer", "User", true},
    {"User", "login", "String", false},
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
    {"PullRequestReviewComment", "pullRequestReview", "PullRequestReview", true},
    {"PullRequestReview", "id", "ID", false},
    {"PullRequestReview", "databaseId", "Int", false},
    {"Actor", "login", "String", false},
    {"ResolveReviewThreadPayload", "clientMutationId", "String", false},
    {"ResolveReviewThreadPayload", "thread", "PullRequestReviewThread", true},
};

// The pointer leads into the constant table and stays valid for the whole run; nullptr means the
// type has no such field.
const SchemaField* Lookup(std::string_view owner, std::string_view name) {
  for (const auto& f : kSchema) {
    if (f.owner == owner && f.name == name) return &f;
  }
  return nullptr;
}

// Inclusive: `first: 100` passes and `first: 101` is refused.
constexpr std::int64_t kMaxPage = 100;

// Locations and path are left out entirely, not sent empty, when there is none to give.
Json Error(const std::string& message, const GqlField* at, const Json& path) {
  Json e{{"message", message}};
  if (at != nullptr) e["locations"] = Json::array({Json{{"line", at->line}, {"column", at->column}}});
  if (!path.empty()) e["path"] = path;
  return e;
}

// Checks the arguments of a field that takes some; returns the problem, or "".
std::string CheckArgs(const GqlField& f) {
  // Comes first, so that a variable gets this message and not one about an invalid value.
  // HandleGraphql takes only the query from the request, so there would be no value to put in its
  // place.
  if (f.args.find('$') != std::string::npos) return "Variables are not supported by this server";
  // Collects all the missing names before reporting: `repository` without arguments gives one
  // message ending in "owner, name".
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
  // Branches go by field name alone, without the owning type. That works while each of these names
  // appears under a single type in the table. Presence is tested before the value, so a missing
  // argument and one of the wrong type get different messages.
  if (f.name == "repository") {
    if (auto m = require({"owner", "name"}); !m.empty()) return m;
    if (!StringArg(f.args, "owner")) return invalid("owner", "String!");
    if (!StringArg(f.args, "name")) return invalid("name", "String!");
  } else if (f.name == "pullRequest") {
    if (auto m = require({"number"}); !m.empty()) return m;
    if (!IntArg(f.args, "number")) return invalid("number", "Int!");
  } else if (f.name == "reviewThreads" || f.name == "comments") {
    // Tested ahead of `first`, so a query using `last: 5` learns which paging is served instead of
    // being told that it gave no paging argument.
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
      // The executor dereferences the same CursorPosition result untested, so an unreadable cursor
      // has to be stopped here.
      if (!CursorPosition(*after)) return fmt::format("`{}` does not appear to be a valid cursor.", *after);
    }
  } else if (f.name == "resolveReviewThread") {
    if (!HasArg(f.args, "input")) return require({"input"});
    // Looked up by name in the field's whole argument text, as the executor does, although it is
    // written inside `input`.
    if (!StringArg(f.args, "threadId")) {
      return "Argument 'threadId' on InputObject 'ResolveReviewThreadInput' is required. Expected type ID!";
    }
  }
  return "";
}

}  // namespace

// Takes the path by value, so the caller's own stays unchanged and sibling fields can each extend
// it.
Json Extend(Json path, const std::string& key) {
  path.push_back(key);
  return path;
}

// Reports at most one problem per field and does not go below a field that failed, as its
// selections could not be judged reliably; its siblings are still checked.
void Validate(std::string_view type, const std::vector<GqlField>& selections, const Json& path,
              Json& errors) {
  for (const auto& f : selections) {
    // Built from field names, whereas the executor's error paths use aliases. A bad field in a
    // pull request is reported under ["query", "repository", "pullRequest"] plus its name.
    Json here = Extend(path, f.name);
    if (f.name == "__typename") continue;
    const SchemaField* def = Lookup(type, f.name);
    if (def == nullptr) {
      Json e = Error(fmt::format("Field '{}' doesn't exist on type '{}'", f.name, type), &f, here);
      e["extensions"] = Json{{"code", "undefinedField"}, {"typeName", type}, {"fieldName", f.name}};
      errors.push_back(e);
      continue;
    }
    // Must precede the recursion: with no selections there would be nothing to check below, and a
    // bare `viewer` would pass. The doubled braces in the message print as single ones.
    if (def->object && !f.hasSelections) {
      errors.push_back(Error(fmt::format("Field must have selections (field '{0}' returns {1} but has no "
                                         "selections. Did you mean '{0} {{ ... }}'?)",
                                         f.name, def->type),
                             &f, here));
      continue;
    }
    // The message lists what was selected: `title { a b }` ends in "[a, b]".
    if (!def->object && f.hasSelections) {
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
    // The field's type becomes the owner for the next level; scalars end the descent.
    if (def->object) Validate(def->type, f.selections, here, errors);
  }
}

}  // namespace github_sim
