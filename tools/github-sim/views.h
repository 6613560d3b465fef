// The JSON that the simulator answers with: GitHub's REST representations of pull requests and
// comments, its error bodies, and the control API's view of the whole state. Pure functions that give
// new values, over a State the caller has locked.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/github-sim/state.h"

namespace github_sim {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string Dump(const Json& j);

inline constexpr std::string_view kRestDocs = "https://docs.github.com/rest";

// GitHub's error body: {"message":..., "documentation_url":..., "status":"NNN"}.
Json ErrorJson(std::string_view message, std::string_view docs, int status);
std::string ErrorBody(std::string_view message, int status, std::string_view docs = kRestDocs);

// `api` is the API root as the client reached it ("http://127.0.0.1:PORT" or ".../api/v3"), `web`
// the host root that html_url values use.
struct Urls {
  std::string api;
  std::string web;
};

Json PullView(const Repo& repo, const Pull& pull, const Urls& u);
Json ReviewCommentView(const Repo& repo, const Pull& pull, const ReviewThread& thread, const ReviewComment& c,
                       const Urls& u);
Json IssueCommentView(const Repo& repo, const Pull& pull, const IssueComment& c, const Urls& u);
Json ReviewView(const Repo& repo, const Pull& pull, const Review& r, const Urls& u);
// One changed file of the pull request's diff, with a `patch` whose right side shows exactly `lines`
// (unless the file is listed without a patch).
Json FileView(const Repo& repo, const Pull& pull, const std::string& path,
              const std::set<std::int64_t>& lines, const Urls& u);

// The control API's views: a thread with its comments, and everything.
Json ThreadState(const ReviewThread& t);
Json CommentState(const IssueComment& c);
Json StateView(const State& s);

}  // namespace github_sim
