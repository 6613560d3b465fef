// Posting new review comments and table comments.
#include "adapters/quillmark/post.h"

#include <fmt/format.h>

#include <vector>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/reconcile.h"
#include "adapters/quillmark/reviews.h"
#include "adapters/quillmark/shortfall.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/values.h"
#include "log/log.h"

namespace quillmark {

kit::base::Error stopPosting(const services::StatusResult& r, const std::string& what) {
  // Tested first, so a rate limit goes back as it is, without the hint about the token.
  if (services::isRateLimited(r.err)) return r.err;
  if (services::isRefused(r)) return kit::base::Error::WithCause(what + kWriteRefusedHint, r.err);
  return {};
}

namespace {

// Posts a table comment for each new "table" issue, in order. Gives the error that stops writing.
kit::base::Error postTables(services::Client& client, const State& state,
                            const std::vector<const CommenterIssue*>& issues, Shortfall& missed) {
  for (const CommenterIssue* issue : issues) {
    // Reconciling passes issues with an empty uid on, so the warning for a table comes from here.
    // The skip is not counted in `missed`.
    if (issue->UID.empty()) {
      kit::log::Warnf("an issue with empty uid found from {}", issue->From);
      continue;
    }
    // Has to stand before the create, which dereferences the issue's CommentTable.
    if (!isIssueTableValid(*issue)) continue;
    auto r = services::GitHubCreateIssueComment(
        client, repoOwner(state), repoName(state), userToken(state), pullNumber(state),
        tableCommentBody(commentHeader(issue->From, issue->UID), *issue->CommentTable));
    if (r.err.ok()) {
      kit::log::Infof("Created issue comment table for Issues Id {}", issue->UID);
      continue;
    }
    std::string what =
        fmt::format("Error while creating issue comment for for Issue Id {}: {}", issue->UID, r.err);
    // Only a stopping error leaves the loop, and tables posted before it stay posted. Any other
    // failed create is logged and counted, and the next table is tried.
    if (auto stop = stopPosting(r, what); !stop.ok()) return stop;
    kit::log::Errorf("{}", what);
    ++missed.notPosted;
  }
  return {};
}

}  // namespace

// The lookup comes before any write, so when it fails the pull request is left as it was. One
// `missed` is lent to reconciling, reviews and tables in turn, so the error at the end covers what
// all three could not do.
kit::base::Error createGithubReviewComments(services::Client& client, const State& state) {
  const auto& owner = repoOwner(state);
  const auto& repo = repoName(state);
  const auto& token = userToken(state);
  const std::int64_t number = pullNumber(state);

  auto pr = services::GitHubGetPullRequest(client, owner, repo, token, number);
  if (!pr.err.ok()) {
    // A rate-limit answer says nothing about the token: it is reported as it is.
    const kit::base::ErrorCode code = pr.err.code();
    // Here and for a missing permission the fixed error becomes the cause, and the lookup's own
    // error survives only in the text; the last return keeps the lookup's error as the cause.
    if (code == kit::base::ErrorCode::kAuthentication)
      return kit::base::Error::WithCause(authenticationFailErr.text() + ": " + pr.err.text(),
                                         authenticationFailErr);
    if (code == kit::base::ErrorCode::kPermission)
      return kit::base::Error::WithCause(authorizationFailErr.text() + ": " + pr.err.text(),
                                         authorizationFailErr);
    return kit::base::Error::WithCause(
        fmt::format("Get Pull Request '{}' of '{}/{}' error: {}", number, owner, repo, pr.err), pr.err);
  }
  // Read once: a push during reconciling does not change the commit handed to postReviews.
  const std::string commit = pr.pr->Head.SHA;

  Shortfall missed;
  // Must run before posting: it takes out the issues whose comment still stands, which would
  // otherwise be posted a second time.
  auto issues = resolveGithubReviewComments(client, state, missed);
  if (!issues.ok()) return issues.error();

  // The findings go out first, as reviews, then the tables: comment types other than these two ended the
  // run while reconciling.
  std::vector<const CommenterIssue*> strings, tables;
  // Both lists point into `issues`, so the loop variable has to be a reference and `issues` must
  // outlive them.
  for (const auto& issue : *issues) (issue.CommentType == "table" ? tables : strings).push_back(&issue);
  if (auto stop = postReviews(client, state, commit, strings, missed); !stop.ok()) return stop;
  if (auto stop = postTables(client, state, tables, missed); !stop.ok()) return stop;
  return missed.error();
}

}  // namespace quillmark
