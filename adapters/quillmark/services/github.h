// The GitHub calls Quillmark makes: nine REST calls and two GraphQL calls, each one request (or, for the
// listings, one request per page) through the API client. Writes (creates, updates, resolves) are marked
// as such, so the client sends them once, spaced, on a fresh connection; reads go under the client's
// retry policy. They log nothing: failures come back as errors, with the answer's status code where the
// call returns one (0 when no answer came).
// The client is the caller's, lent for the call; results are values the caller owns. The calls keep no
// state (the Link patterns are read-only, made on first use), so they are safe from any thread when the
// client is; Quillmark calls them from its main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/quillmark/services/records.h"
#include "apiclient/apiclient.h"

namespace quillmark::services {

using Client = kit::apiclient::APIClientImpl;

// The error's code says what kind of failure it was: kRateLimited on a rate-limit answer from GitHub
// (primary or secondary), the error then ending with when to retry, when GitHub said so; kAuthentication
// for 401; kPermission for any other 403 and GraphQL's FORBIDDEN; kNotFound for 404 and GraphQL's
// NOT_FOUND; else as the API client reports it.
struct PullRequestResult {
  std::optional<GithubPullRequest> pr;  // none on error
  int status = 0;
  kit::base::Error err;
};

struct StatusResult {
  int status = 0;
  kit::base::Error err;
  // A review or review comment refused (422) for a line or file outside the diff (for a review, its first
  // error says so).
  bool outsideDiff = false;
  // A review or review comment refused (422) for its commit: not part of the pull request, or no longer its
  // head.
  bool commitRefused = false;
  // A failed write that may have been carried out all the same: a 5xx answer, or no answer at all but
  // for a connection that could not be made (dropped, reset, an answer that could not be read).
  bool maybeDone = false;
  // What a create made: the review of a review or review comment, the comment of a conversation comment.
  std::int64_t id = 0;
};

// One comment of a review to create: a single line on the right side of a file's diff.
struct ReviewComment {
  std::string Path;
  std::int64_t Line = 0;
  std::string Body;
};

// Whether what the call was to change is gone (a person deleted it meanwhile): 404, or GraphQL's NOT_FOUND
// (kNotFound).
bool isGone(const StatusResult& r);

// Whether GitHub refuses the token this change (a read-only token, a locked conversation, a token that
// may comment but not resolve): 401, a 403 that is not a rate limit, or GraphQL's FORBIDDEN
// (kAuthentication, kPermission).
bool isRefused(const StatusResult& r);

// Whether the call hit one of GitHub's rate limits (kRateLimited).
bool isRateLimited(const kit::base::Error& err);

// The review threads of a pull request and the login of the token's user, which GitHub names with them.
struct ReviewThreadListing {
  std::string Viewer;
  std::string ViewerTypename;  // as GraphQL types the viewer ("User"), whatever kind of account it is
  std::vector<GithubReviewCommentThread> Threads;
};

// A listing reads at most this many pages, and ends early at a page that brings no new item.
inline constexpr int kMaxPages = 1000;

// A listing's answers add up to at most this many times the longest answer the client takes
// (APIClient::MaxAnswerBytes, 100 MB unless set otherwise): 200 MB. Beyond that it stops with an error
// naming the call, so that what a listing holds stays bounded however many pages it reads.
inline constexpr std::size_t kListingAnswers = 2;

PullRequestResult GitHubGetPullRequest(Client& client, const std::string& owner, const std::string& repo,
                                       const std::string& accessToken, std::int64_t prNumber);

StatusResult GitHubCreatePRReviewComment(Client& client, const std::string& owner, const std::string& repo,
                                         const std::string& accessToken, std::int64_t prNumber,
                                         const std::string& body, const std::string& commit,
                                         const std::string& filePath, std::int64_t lineNumber);

// A review with event COMMENT on `commit` whose comments each start a thread of their own. GitHub makes
// it whole or not at all: one comment it cannot place refuses the whole review (422), naming only the
// first fault.
StatusResult GitHubCreateReview(Client& client, const std::string& owner, const std::string& repo,
                                const std::string& accessToken, std::int64_t prNumber,
                                const std::string& commit, const std::vector<ReviewComment>& comments);

// Every file of the pull request's diff, 100 a page, following the Link header to the end (GitHub lists
// 3,000 at most). Errors name the call.
kit::base::Result<std::vector<GithubPullRequestFile>> GitHubListPullRequestFiles(
    Client& client, const std::string& owner, const std::string& repo, const std::string& accessToken,
    std::int64_t prNumber);

StatusResult GitHubCreateIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t prOrIssueNumber,
                                      const std::string& body);

// Every review thread of the pull request, 100 a page, following the pages to the end, each with its
// first comment (with its author's kind, its id and its review) and its number of comments, and the
// token's user.
// Errors name the call; an answer that names no user is one.
kit::base::Result<ReviewThreadListing> GitHubListReviewCommentThreads(Client& client,
                                                                      const std::string& owner,
                                                                      const std::string& repo,
                                                                      const std::string& accessToken,
                                                                      std::int64_t prNumber);

// Resolving several threads in one GraphQL request, each under an alias of its own ("r0", "r1", ...): one
// write. `whole` is the request's outcome; when it failed, so did every thread. Otherwise `each` holds one
// result per thread, in order: its own GraphQL error (NOT_FOUND, FORBIDDEN, ...), or none.
struct ResolveResults {
  StatusResult whole;
  std::vector<StatusResult> each;
};

// At most this many threads are resolved by one request.
inline constexpr std::size_t kMaxResolvesPerRequest = 50;

ResolveResults GitHubResolveReviewCommentThreads(Client& client, const std::string& accessToken,
                                                 const std::vector<std::string>& threadIds);

// Deletes a review comment by its id (REST's, GraphQL's databaseId); a thread's only comment takes the
// thread with it.
StatusResult GitHubDeleteReviewComment(Client& client, const std::string& owner, const std::string& repo,
                                       const std::string& accessToken, std::int64_t commentId);

// Deletes a conversation comment.
StatusResult GitHubDeleteIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t commentId);

StatusResult GitHubUpdateIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t commentId,
                                      const std::string& body);

// Every conversation comment of the pull request, 100 a page, following the Link header to the end.
// Errors name the call.
kit::base::Result<std::vector<GithubIssueComment>> GitHubListIssueComments(Client& client,
                                                                           const std::string& owner,
                                                                           const std::string& repo,
                                                                           const std::string& accessToken,
                                                                           std::int64_t prOrIssueNumber);

// A name as one path segment: every byte but letters, digits and "-._~" percent-escaped, and "." or ".."
// escaped whole, so a value can never add a segment, a query or a fragment.
std::string pathSegment(const std::string& name);

// The page number named by the rel="next" link of a Link header, 0 when there is no such link, or an
// error naming the link when it carries no page number.
kit::base::Result<std::int64_t> nextPage(const std::string& linkHeader);

}  // namespace quillmark::services
