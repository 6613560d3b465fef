// The writes of a run on the pull request, and when they stop.
#include "adapters/quillmark/writes.h"

#include <fmt/format.h>

#include <optional>

#include "adapters/quillmark/values.h"
#include "log/log.h"

namespace quillmark {

PullWrites::PullWrites(services::Client& client, const State& state, std::string commit, bool dryRun)
    : client_(client), state_(state), commit_(std::move(commit)), dryRun_(dryRun) {}

services::StatusResult PullWrites::notSent() const {
  return {0, kit::base::Error::New(kit::base::ErrorCode::kCancelled, "not sent: writing has stopped")};
}

std::optional<services::StatusResult> PullWrites::withheld(const std::string& what) const {
  if (stopped_) return notSent();
  if (!dryRun_) return std::nullopt;
  kit::log::Infof("dry run: would {}", what);
  return services::StatusResult{};
}

services::StatusResult PullWrites::createReview(const std::vector<services::ReviewComment>& comments,
                                                const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubCreateReview(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                      pullNumber(state_), commit_, comments);
}

services::StatusResult PullWrites::createReviewComment(const services::ReviewComment& comment,
                                                       const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubCreatePRReviewComment(client_, repoOwner(state_), repoName(state_),
                                               userToken(state_), pullNumber(state_), comment.Body, commit_,
                                               comment.Path, comment.Line);
}

services::StatusResult PullWrites::createIssueComment(const std::string& body, const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubCreateIssueComment(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                            pullNumber(state_), body);
}

services::StatusResult PullWrites::updateIssueComment(std::int64_t id, const std::string& body,
                                                      const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubUpdateIssueComment(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                            id, body);
}

services::ResolveResults PullWrites::resolveThreads(const std::vector<std::string>& threadIds,
                                                    const std::string& what) {
  if (auto r = withheld(what)) {
    return {*r, r->err.ok() ? std::vector<services::StatusResult>(threadIds.size())
                            : std::vector<services::StatusResult>{}};
  }
  return services::GitHubResolveReviewCommentThreads(client_, userToken(state_), threadIds);
}

services::StatusResult PullWrites::deleteReviewComment(std::int64_t id, const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubDeleteReviewComment(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                             id);
}

services::StatusResult PullWrites::deleteIssueComment(std::int64_t id, const std::string& what) {
  if (auto r = withheld(what)) return *r;
  return services::GitHubDeleteIssueComment(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                            id);
}

void PullWrites::stop(kit::base::Error err) {
  stopped_ = true;
  stopError_ = std::move(err);
}

bool PullWrites::stopsWriting(const services::StatusResult& r, const std::string& what) {
  if (stopped_) return true;
  if (services::isRateLimited(r.err)) {
    stop(r.err);
    return true;
  }
  if (services::isRefused(r)) {
    stop(kit::base::Error::WithCause(what + kWriteRefusedHint, r.err));
    return true;
  }
  if (!r.commitRefused) return false;
  // A write for a commit GitHub no longer takes: the head has moved during the run, unless the pull request
  // still has it as its head (then the refusal is the write's own).
  auto pr = services::GitHubGetPullRequest(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                           pullNumber(state_));
  if (!pr.err.ok() || pr.pr->Head.SHA == commit_) return false;
  kit::log::Warnf(
      "the pull request's head moved from {} to {} during the run: writing stopped, as these findings are "
      "for "
      "the commit before; the run for {} comments on it",
      commit_, pr.pr->Head.SHA, pr.pr->Head.SHA);
  stopped_ = true;
  return true;
}

}  // namespace quillmark
