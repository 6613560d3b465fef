/*
 * Turns the simulator's records into JSON. Most of the views take the base addresses in Urls and
 * build GitHub-style REST objects, in which users, repositories and links are computed on the
 * spot, and fields that the model does not track get fixed values. StateView instead gives a flat
 * snapshot of the whole State through ThreadState and CommentState, without links. The views only
 * read what they are given, so the State must not change while one runs; Dump turns a finished
 * value into text.
 */
#include "tools/github-sim/views.h"

#include <fmt/format.h>

#include "tools/github-sim/ids.h"

namespace github_sim {
namespace {

// There is no user table: a user is derived from the login alone, so the same login gets the same
// id in every view. Two logins could still hash to one id.
Json UserView(const std::string& login, const Urls& u) {
  // The suffix needs something before it: "ci[bot]" is a bot, a bare "[bot]" is a plain user.
  bool bot = login.size() > 5 && login.compare(login.size() - 5, 5, "[bot]") == 0;
  std::int64_t id = 0;
  // The unsigned char keeps bytes above 127 from going negative, and the modulus keeps the product
  // far inside 64 bits. With the offset added below, ids have eight digits, 10000000 to 99999999:
  // "ab" gives 97 * 131 + 98 = 12805, hence 10012805.
  for (unsigned char c : login) id = (id * 131 + c) % 90000000;
  return Json{{"login", login},
              {"id", 10000000 + id},
              {"node_id", NodeId(bot ? "BOT" : "U", 10000000 + id)},
              {"url", fmt::format("{}/users/{}", u.api, login)},
              {"html_url", fmt::format("{}/{}", u.web, login)},
              {"type", bot ? "Bot" : "User"},
              {"site_admin", false}};
}

Json RepoView(const Repo& repo, const Urls& u) {
  return Json{{"id", repo.id},
              {"node_id", NodeId("R", repo.id)},
              {"name", repo.name},
              {"full_name", fmt::format("{}/{}", repo.owner, repo.name)},
              {"private", false},
              {"owner", UserView(repo.owner, u)},
              {"html_url", fmt::format("{}/{}/{}", u.web, repo.owner, repo.name)},
              {"url", fmt::format("{}/repos/{}/{}", u.api, repo.owner, repo.name)}};
}

}  // namespace

// Compact output on one line. Bodies and titles may hold bytes that are not valid UTF-8; the
// replace handler writes U+FFFD for them, where the default handler would throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The status goes out as a string, "404" and not 404.
Json ErrorJson(std::string_view message, std::string_view docs, int status) {
  return Json{{"message", message}, {"documentation_url", docs}, {"status", std::to_string(status)}};
}

// Takes status before docs, the reverse of ErrorJson's order.
std::string ErrorBody(std::string_view message, int status, std::string_view docs) {
  return Dump(ErrorJson(message, docs, status));
}

// Head and base both show the same repository, so a pull request never looks as if it came from a
// fork. It is reported as open and unmerged whatever happens, and its update time stays at its
// creation time.
Json PullView(const Repo& repo, const Pull& pull, const Urls& u) {
  std::string self = fmt::format("{}/repos/{}/{}/pulls/{}", u.api, repo.owner, repo.name, pull.number);
  std::string issue = fmt::format("{}/repos/{}/{}/issues/{}", u.api, repo.owner, repo.name, pull.number);
  return Json{{"url", self},
              {"id", pull.id},
              {"node_id", pull.nodeId},
              {"html_url", fmt::format("{}/{}/{}/pull/{}", u.web, repo.owner, repo.name, pull.number)},
              {"issue_url", issue},
              {"number", pull.number},
              {"state", "open"},
              {"locked", pull.locked},
              {"title", pull.title},
              {"user", UserView("octocat", u)},
              {"body", nullptr},
              {"created_at", Timestamp(pull.created)},
              {"updated_at", Timestamp(pull.created)},
              {"closed_at", nullptr},
              {"merged_at", nullptr},
              {"comments_url", issue + "/comments"},
              {"review_comments_url", self + "/comments"},
              {"head",
               {{"label", fmt::format("{}:{}", repo.owner, pull.headRef)},
                {"ref", pull.headRef},
                {"sha", pull.sha},
                {"user", UserView(repo.owner, u)},
                {"repo", RepoView(repo, u)}}},
              {"base",
               {{"label", fmt::format("{}:{}", repo.owner, pull.baseRef)},
                {"ref", pull.baseRef},
                {"sha", "0000000000000000000000000000000000000000"},
                {"user", UserView(repo.owner, u)},
                {"repo", RepoView(repo, u)}}},
              {"author_association", "OWNER"},
              {"draft", false},
              {"merged", false},
              {"comments", pull.issueComments.size()},
              {"review_comments", [&] {
                 std::size_t n = 0;
                 // Threads hold the review comments, so the total is summed over them: threads
                 // with 2 and 1 comments give 3. Resolved and outdated threads count too.
                 for (const auto& t : pull.threads) n += t.comments.size();
                 return n;
               }()}};
}

// The position comes from the thread and the text, author and commit from the comment, so all
// comments of a thread report the same lines. The current and original fields are filled from the
// same values, even for an outdated thread.
Json ReviewCommentView(const Repo& repo, const Pull& pull, const ReviewThread& thread, const ReviewComment& c,
                       const Urls& u) {
  // A thread on a single line sends explicit nulls for its start fields; the keys are never left
  // out.
  Json start = thread.startLine ? Json(*thread.startLine) : Json(nullptr);
  return Json{
      {"url", fmt::format("{}/repos/{}/{}/pulls/comments/{}", u.api, repo.owner, repo.name, c.id)},
      {"pull_request_review_id", c.reviewId},
      {"id", c.id},
      {"node_id", c.nodeId},
      {"diff_hunk", fmt::format("@@ -{0},1 +{0},1 @@", thread.line)},
      {"path", thread.path},
      {"commit_id", c.commitId},
      {"original_commit_id", c.commitId},
      {"user", UserView(c.user, u)},
      {"body", c.body},
      {"created_at", Timestamp(c.created)},
      {"updated_at", Timestamp(c.created)},
      {"html_url",
       fmt::format("{}/{}/{}/pull/{}#discussion_r{}", u.web, repo.owner, repo.name, pull.number, c.id)},
      {"pull_request_url", fmt::format("{}/repos/{}/{}/pulls/{}", u.api, repo.owner, repo.name, pull.number)},
      {"author_association", "NONE"},
      {"start_line", start},
      {"original_start_line", start},
      {"start_side", thread.startLine ? Json("RIGHT") : Json(nullptr)},
      {"line", thread.line},
      {"original_line", thread.line},
      {"side", "RIGHT"},
      {"subject_type", "line"}};
}

// Unlike review comments, these carry an update time of their own, taken from the updated sequence
// number.
Json IssueCommentView(const Repo& repo, const Pull& pull, const IssueComment& c, const Urls& u) {
  return Json{
      {"url", fmt::format("{}/repos/{}/{}/issues/comments/{}", u.api, repo.owner, repo.name, c.id)},
      {"html_url",
       fmt::format("{}/{}/{}/pull/{}#issuecomment-{}", u.web, repo.owner, repo.name, pull.number, c.id)},
      {"issue_url", fmt::format("{}/repos/{}/{}/issues/{}", u.api, repo.owner, repo.name, pull.number)},
      {"id", c.id},
      {"node_id", c.nodeId},
      {"user", UserView(c.user, u)},
      {"created_at", Timestamp(c.created)},
      {"updated_at", Timestamp(c.updated)},
      {"author_association", "NONE"},
      {"body", c.body}};
}

Json ReviewView(const Repo& repo, const Pull& pull, const Review& r, const Urls& u) {
  std::string html =
      fmt::format("{}/{}/{}/pull/{}#pullrequestreview-{}", u.web, repo.owner, repo.name, pull.number, r.id);
  std::string pullURL = fmt::format("{}/repos/{}/{}/pulls/{}", u.api, repo.owner, repo.name, pull.number);
  // The doubled braces around href matter: with a single pair the JSON library would build a
  // two-element array, not an object.
  return Json{{"id", r.id},
              {"node_id", r.nodeId},
              {"user", UserView(r.user, u)},
              {"body", r.body},
              {"state", "COMMENTED"},
              {"html_url", html},
              {"pull_request_url", pullURL},
              {"author_association", "NONE"},
              {"_links", {{"html", {{"href", html}}}, {"pull_request", {{"href", pullURL}}}}},
              {"submitted_at", Timestamp(r.created)},
              {"commit_id", r.commitId}};
}

Json FileView(const Repo& repo, const Pull& pull, const std::string& path,
              const std::set<std::int64_t>& lines, const Urls& u) {
  // Each run of neighbouring lines is one hunk; in runs of three or more the first and the last line are
  // context and the others added, so both kinds of right-side line occur.
  std::string patch;
  std::int64_t additions = 0;
  for (auto it = lines.begin(); it != lines.end();) {
    std::int64_t first = *it;
    std::int64_t last = first;
    // Moves past the first line, then on while the numbers stay consecutive. It stops at the start
    // of the next run or at the end, which is why the outer loop has no step of its own.
    for (++it; it != lines.end() && *it == last + 1; ++it) last = *it;
    std::int64_t n = last - first + 1;
    bool context = n >= 3;
    // The old side holds just the two context lines, or none when the whole run is added. The new
    // side holds all n.
    patch +=
        fmt::format("{}@@ -{},{} +{},{} @@\n", patch.empty() ? "" : "\n", first, context ? 2 : 0, first, n);
    for (std::int64_t l = first; l <= last; ++l) {
      bool edge = context && (l == first || l == last);
      additions += edge ? 0 : 1;
      // The last line of a run gets no newline; the next hunk header brings its own, so the patch
      // ends without one.
      patch += fmt::format("{}line {}{}", edge ? ' ' : '+', l, l == last ? "" : "\n");
    }
  }
  std::string blob = fmt::format("{}/{}/{}/blob/{}/{}", u.web, repo.owner, repo.name, pull.sha, path);
  // A hash of the path padded to 40 hex digits, so it has the shape of a SHA-1 but stays the same
  // when the commit changes.
  Json file{{"sha", fmt::format("{:040x}", std::hash<std::string>{}(path))},
            {"filename", path},
            {"status", "modified"},
            {"additions", additions},
            {"deletions", 0},
            {"changes", additions},
            {"blob_url", blob},
            {"raw_url", fmt::format("{}/{}/{}/raw/{}/{}", u.web, repo.owner, repo.name, pull.sha, path)},
            {"contents_url",
             fmt::format("{}/repos/{}/{}/contents/{}?ref={}", u.api, repo.owner, repo.name, path, pull.sha)}};
  // A file without a patch loses only this key; its change counts are still reported.
  if (pull.noPatch.count(path) == 0) file["patch"] = patch;
  return file;
}

// Shows the resolved and outdated flags, which ReviewCommentView leaves out.
Json ThreadState(const ReviewThread& t) {
  Json comments = Json::array();
  for (const auto& c : t.comments) {
    comments.push_back(Json{{"id", c.id}, {"user", c.user}, {"body", c.body}, {"commit_id", c.commitId}});
  }
  return Json{{"id", t.id},
              {"path", t.path},
              {"line", t.line},
              {"start_line", t.startLine ? Json(*t.startLine) : Json(nullptr)},
              {"resolved", t.resolved},
              {"outdated", t.outdated},
              {"comments", comments}};
}

// Edited is judged by sequence numbers and not by text, so an edit shows only if it moved updated
// away from created.
Json CommentState(const IssueComment& c) {
  return Json{{"id", c.id}, {"user", c.user}, {"body", c.body}, {"edited", c.updated != c.created}};
}

Json StateView(const State& s) {
  // Starting from array() makes an empty list print as []; a default Json value would print as
  // null.
  Json repos = Json::array();
  for (const auto& r : s.repos) {
    Json pulls = Json::array();
    for (const auto& [number, p] : r.pulls) {
      Json threads = Json::array();
      for (const auto& t : p.threads) threads.push_back(ThreadState(t));
      Json comments = Json::array();
      for (const auto& c : p.issueComments) comments.push_back(CommentState(c));
      // Null means no diff was given and any line is accepted, while {} means a diff that lists no
      // files.
      Json diff = nullptr;
      if (p.diff) {
        diff = Json::object();
        for (const auto& [path, lines] : *p.diff) diff[path] = Json(lines);
      }
      Json reviews = Json::array();
      // This r hides the repository r inside the loop only; the repository is used again further
      // down.
      for (const auto& r : p.reviews) {
        reviews.push_back(Json{{"id", r.id}, {"user", r.user}, {"body", r.body}, {"commit_id", r.commitId}});
      }
      pulls.push_back(Json{{"number", number},
                           {"title", p.title},
                           {"sha", p.sha},
                           {"diff", diff},
                           {"no_patch", Json(p.noPatch)},
                           {"reviews", reviews},
                           {"locked", p.locked},
                           {"threads", threads},
                           {"issue_comments", comments}});
    }
    repos.push_back(Json{{"owner", r.owner}, {"repo", r.name}, {"id", r.id}, {"pulls", pulls}});
  }
  return Json{{"repositories", repos}};
}

}  // namespace github_sim
