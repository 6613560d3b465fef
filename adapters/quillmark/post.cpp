// Posting new review comments and table comments.
#include "adapters/quillmark/post.h"

#include <fmt/format.h>

#include <algorithm>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/mentions.h"
#include "adapters/quillmark/reconcile.h"
#include "adapters/quillmark/shortfall.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/values.h"
#include "log/log.h"

namespace quillmark {

bool isRateLimited(const services::StatusResult& r) {
  return r.rateLimited || r.err.text() == apiLimitError.text();
}

namespace {

// The error that stops posting after a failed create, none when posting goes on: a rate limit (the call's
// own error), or a token that may not write here (`what`, the create's error line, with the likely cause).
kit::Error stopPosting(const services::StatusResult& r, const std::string& what) {
  if (isRateLimited(r)) return r.err;
  if (services::isRefused(r)) return kit::Error::New(what + kWriteRefusedHint);
  return {};
}

}  // namespace

kit::Error createGithubReviewComments(services::Client& client, const State& state) {
  const auto& owner = state.Github.Repository.Owner.Name;
  const auto& repo = state.Github.Repository.Name;
  const auto& token = state.Github.User.Token;
  const std::int64_t number = state.Github.Repository.Pull.Number;

  auto pr = services::GitHubGetPullRequest(client, owner, repo, token, number);
  if (pr.err) {
    // A rate-limit answer says nothing about the token: it is reported as it is.
    if (pr.rateLimited)
      return kit::Errorf("Get Pull Request '{}' of '{}/{}' error: {}", number, owner, repo, pr.err);
    if (pr.status == 401)
      return kit::Error::WithCause(authenticationFailErr.text() + ": " + pr.err.text(),
                                   authenticationFailErr);
    if (pr.status == 403)
      return kit::Error::WithCause(authorizationFailErr.text() + ": " + pr.err.text(), authorizationFailErr);
    return kit::Errorf("Get Pull Request '{}' of '{}/{}' error: {}", number, owner, repo, pr.err);
  }
  const std::string commit = pr.pr->Head.SHA;

  shortfall missed;
  auto issues = resolveGithubReviewComments(client, state, missed);
  if (!issues) return issues.error();

  for (const auto& issue : *issues) {
    if (issue.UID.empty()) {
      kit::log::Warnf("an issue with empty uid found from {}", issue.From);
      continue;
    }
    std::string header = commentHeader(issue.From, issue.UID);
    if (issue.CommentType == "table") {
      if (!isIssueTableValid(issue)) continue;
      auto r = services::GitHubCreateIssueComment(client, owner, repo, token, number,
                                                  tableCommentBody(header, *issue.CommentTable));
      if (!r.err) {
        kit::log::Infof("Created issue comment table for Issues Id {}", issue.UID);
        continue;
      }
      std::string what =
          fmt::format("Error while creating issue comment for for Issue Id {}: {}", issue.UID, r.err);
      if (auto stop = stopPosting(r, what)) return stop;
      kit::log::Errorf("{}", what);
      ++missed.notPosted;
    } else if (issue.CommentType == "string") {
      if (issue.File.empty()) {
        kit::log::Debugf("The file path of issue {}:{} is empty, skipping provide review comment", issue.From,
                         issue.UID);
        continue;
      }
      if (issue.LineNumber == 0) {
        kit::log::Debugf("The line number of issue {}:{} is empty, skipping provide review comment",
                         issue.From, issue.UID);
        continue;
      }
      auto r = services::GitHubCreatePRReviewComment(
          client, owner, repo, token, number, stringCommentBody(header, silenceMentions(issue.Comment)),
          commit, issue.File, issue.LineNumber);
      if (!r.err) {
        kit::log::Infof("Created review comment for Issue Id {} on {}:L{}", issue.UID, issue.File,
                        issue.LineNumber);
        continue;
      }
      std::string what =
          fmt::format("Error while creating PR review comment for Issue Id {}: {}", issue.UID, r.err);
      if (auto stop = stopPosting(r, what)) return stop;
      // A line outside the diff is no fault of the run: the finding lies where the pull request changes
      // nothing.
      if (r.outsideDiff) {
        kit::log::Warnf("{}", what);
      } else {
        kit::log::Errorf("{}", what);
        ++missed.notPosted;
      }
    }
  }
  return missed.error();
}

}  // namespace quillmark
