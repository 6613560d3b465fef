// The records GitHub's answers are decoded into, and the failure record of answers outside 2xx.
// Used by the GitHub service calls; only the members Quillmark reads are declared.
// Plain values that own their contents; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/list.h"
#include "base/record.h"

namespace quillmark::services {

struct GithubHead {
  std::string Label;
  std::string Ref;
  std::string SHA;
};

struct GithubPullRequest {
  std::int64_t ID = 0;
  std::int64_t Number = 0;
  std::string State;
  std::string Title;
  GithubHead Head;
};

// A user or bot as GitHub names one: REST's `user`, GraphQL's `author` and `viewer`. REST spells a bot's
// login with "[bot]" at its end, GraphQL's `author` without it. A Bot and a User may share a name: REST
// names the kind in `type`, GraphQL in `__typename` ("Bot", "User", "Organization", ...).
struct GithubActor {
  std::string Login;
  std::string Type;      // REST
  std::string Typename;  // GraphQL
};

struct GithubIssueComment {
  std::int64_t ID = 0;
  std::string Body;
  std::optional<GithubActor> User;  // none for a deleted account
};

struct GithubPRReviewComment {
  std::int64_t PullRequestReviewId = 0;
};

// The review a review comment was sent with (a comment sent alone has one of its own).
struct GithubReviewRef {
  std::int64_t DatabaseId = 0;
};

struct GithubPullRequestReview {
  std::int64_t ID = 0;
};

// A file of a pull request's diff. GitHub lists a file too large for a diff (or a binary one) without its
// `patch`.
struct GithubPullRequestFile {
  std::string Filename;
  std::optional<std::string> Patch;
};

struct GithubReviewCommentNode {
  std::string Body;
  std::int64_t DatabaseId = 0;        // the id REST knows the comment by
  std::optional<GithubActor> Author;  // none for a deleted account
  std::optional<GithubReviewRef> PullRequestReview;
};

struct GithubReviewComments {
  std::int64_t TotalCount = 0;  // every comment of the thread, replies included
  kit::base::List<GithubReviewCommentNode> Nodes;
};

struct GithubReviewCommentThread {
  std::string ID;
  std::string Path;
  GithubReviewComments Comments;
  std::optional<std::int64_t> Line;  // none for an outdated thread
  std::int64_t StartLine = 0;
  bool IsResolved = false;
  bool IsOutdated = false;
};

// The page position of a connection in a GraphQL answer.
struct GithubPageInfo {
  bool HasNextPage = false;
  std::string EndCursor;
};

struct GithubReviewThreads {
  kit::base::List<GithubReviewCommentThread> Nodes;
  GithubPageInfo PageInfo;
};

struct GithubPullRequestThreads {
  GithubReviewThreads ReviewThreads;
};

struct GithubRepositoryThreads {
  GithubPullRequestThreads PullRequest;
};

struct GithubReviewThreadResponse {
  std::optional<GithubActor> Viewer;  // the token's user
  GithubRepositoryThreads Repository;
};

// One entry of the errors a GraphQL answer carries (GitHub sends them with status 200).
struct GithubGraphQLError {
  std::string Message;
  std::string Type;  // "FORBIDDEN", "NOT_FOUND", ...; may be empty
};

// The whole answer to the thread query: its data (absent or null when GitHub sent none) and its errors.
struct GithubReviewThreadAnswer {
  std::optional<GithubReviewThreadResponse> Data;
  kit::base::List<GithubGraphQLError> Errors;
};

struct GithubMutationResponse {
  std::string ClientMutationId;
  kit::base::List<GithubGraphQLError> Errors;  // the errors of the whole answer, which this is decoded from
};

// The failure record of an answer outside 2xx: GitHub's message. Its `errors` list, whose entries may be
// objects or plain strings, is read from the body on its own (errorEntries in failure.h).
struct githubErrorResp {
  std::string Message;
};

void Describe(kit::base::Decl<GithubActor>& d);
void Describe(kit::base::Decl<GithubHead>& d);
void Describe(kit::base::Decl<GithubPullRequest>& d);
void Describe(kit::base::Decl<GithubIssueComment>& d);
void Describe(kit::base::Decl<GithubPRReviewComment>& d);
void Describe(kit::base::Decl<GithubPullRequestReview>& d);
void Describe(kit::base::Decl<GithubReviewRef>& d);
void Describe(kit::base::Decl<GithubPullRequestFile>& d);
void Describe(kit::base::Decl<GithubReviewCommentNode>& d);
void Describe(kit::base::Decl<GithubReviewComments>& d);
void Describe(kit::base::Decl<GithubReviewCommentThread>& d);
void Describe(kit::base::Decl<GithubPageInfo>& d);
void Describe(kit::base::Decl<GithubReviewThreads>& d);
void Describe(kit::base::Decl<GithubPullRequestThreads>& d);
void Describe(kit::base::Decl<GithubRepositoryThreads>& d);
void Describe(kit::base::Decl<GithubReviewThreadResponse>& d);
void Describe(kit::base::Decl<GithubGraphQLError>& d);
void Describe(kit::base::Decl<GithubReviewThreadAnswer>& d);
void Describe(kit::base::Decl<GithubMutationResponse>& d);
void Describe(kit::base::Decl<githubErrorResp>& d);

}  // namespace quillmark::services
