// Reconciliation of review threads and table comments posted by earlier runs.
#include "adapters/quillmark/reconcile.h"

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/table.h"
#include "log/log.h"

namespace quillmark {
namespace {

const std::string& owner(const State& s) { return s.Github.Repository.Owner.Name; }
const std::string& repo(const State& s) { return s.Github.Repository.Name; }
const std::string& token(const State& s) { return s.Github.User.Token; }
std::int64_t pull(const State& s) { return s.Github.Repository.Pull.Number; }

}  // namespace

kit::Result<std::vector<CommenterIssue>> resolveGithubReviewComments(services::Client& client,
                                                                     const State& state) {
  IssuesByUID issuesByUID, tableIssues;
  for (const auto& issue : state.Commenter.Issues) {
    if (issue.CommentType == "table") {
      tableIssues[issue.UID] = issue;
    } else if (issue.CommentType == "string") {
      issuesByUID[issue.UID] = issue;
    } else {
      return kit::Errorf("Unknown comment type {} from {}", issue.CommentType, issue.From);
    }
  }
  if (auto err = resolveGithubReviewThreads(client, state, issuesByUID)) return err;
  if (auto err = resolveGithubIssueComments(client, state, tableIssues)) return err;

  std::vector<CommenterIssue> left;
  for (const auto& issue : state.Commenter.Issues) {
    if (issuesByUID.count(issue.UID)) left.push_back(issue);
    if (tableIssues.count(issue.UID)) left.push_back(issue);
  }
  return left;
}

kit::Error resolveGithubReviewThreads(services::Client& client, const State& state,
                                      IssuesByUID& issuesByUID) {
  auto threads =
      services::GitHubListReviewCommentThreads(client, owner(state), repo(state), token(state), pull(state));
  if (!threads) return threads.error();
  for (const auto& thread : *threads) {
    if (thread.Comments.Nodes.empty() || thread.IsResolved) continue;
    // Only a thread whose first comment carries Quillmark's header (the uid and the reporter) is its own:
    // others' threads may hold HTML comments too.
    auto [uid, from] = parseUIDAndFrom(thread.Comments.Nodes[0].Body);
    if (uid.empty() || from.empty()) continue;
    auto it = issuesByUID.find(uid);
    if (it != issuesByUID.end() && !thread.IsOutdated) {
      issuesByUID.erase(it);
      continue;
    }
    auto r = services::GitHubResolveReviewCommentThread(client, token(state), thread.ID);
    if (r.err) {
      kit::log::Errorf("resolve review comment {} error: {}", thread.ID, r.err);
    } else {
      kit::log::Infof("resolved review comment {}", uid);
    }
  }
  return {};
}

kit::Error resolveGithubIssueComments(services::Client& client, const State& state,
                                      IssuesByUID& tableIssues) {
  auto comments =
      services::GitHubListIssueComments(client, owner(state), repo(state), token(state), pull(state));
  if (!comments) return comments.error();
  for (const auto& comment : *comments) {
    auto [uid, from] = parseUIDAndFrom(comment.Body);
    if (uid.empty() || from.empty()) continue;

    // Rows are matched by the identity they have once posted, so an unchanged row never looks new.
    std::map<std::string, const Record*> recordsByID;
    std::vector<std::string> issueOrder;  // identities in the issue's row order, for appending new rows
    std::optional<CommenterIssue> matchedIssue;
    if (auto it = tableIssues.find(uid); it != tableIssues.end()) {
      matchedIssue = std::move(it->second);
      tableIssues.erase(it);
      if (matchedIssue->CommentTable) {
        for (const auto& r : matchedIssue->CommentTable->Records) {
          std::string id = postedColumnsID(r);
          if (!recordsByID.count(id)) issueOrder.push_back(id);
          recordsByID[id] = &r;
        }
      }
      if (!isIssueTableValid(*matchedIssue)) continue;
    }

    auto posted = parseTableFromComment(comment.Body);
    if (!posted) {
      kit::log::Errorf("cannot find table in the comment of {}({})", uid, comment.ID);
      continue;
    }
    if (matchedIssue && posted->Heads.size() != matchedIssue->CommentTable->Heads.size()) {
      kit::log::Warnf("issue comment heads from {} are not matched", uid);
      continue;
    }
    for (auto& r : posted->Records) {
      auto it = recordsByID.find(r.ColumnsID());
      if (it != recordsByID.end()) {
        recordsByID.erase(it);
      } else {
        r.resolved = true;
      }
    }
    for (const auto& id : issueOrder) {
      auto it = recordsByID.find(id);
      if (it == recordsByID.end()) continue;
      Record added = *it->second;
      added.resolved = false;
      posted->Records.push_back(std::move(added));
    }

    std::string body = tableCommentBody(commentHeader(from, uid), *posted);
    auto r =
        services::GitHubUpdateIssueComment(client, owner(state), repo(state), token(state), comment.ID, body);
    if (r.err) return r.err;
    kit::log::Infof("updated issue comment {}", uid);
  }
  return {};
}

}  // namespace quillmark
