// The records GitHub's answers are decoded into, and the failure record of answers outside 2xx.
// Used by the GitHub service calls; only the members Quillmark reads are declared.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/list.h"
#include "sdk/record.h"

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

struct GithubIssueComment {
  std::int64_t ID = 0;
  std::string Body;
};

struct GithubPRReviewComment {
  std::int64_t PullRequestReviewId = 0;
};

struct GithubReviewCommentNode {
  std::string Body;
};

struct GithubReviewComments {
  kit::List<GithubReviewCommentNode> Nodes;
};

struct GithubReviewCommentThread {
  std::string ID;
  std::string Path;
  GithubReviewComments Comments;
  std::int64_t StartLine = 0;
  bool IsResolved = false;
  bool IsOutdated = false;
};

// The page position of a connection in a GraphQL answer.
struct githubPageInfo {
  bool HasNextPage = false;
  std::string EndCursor;
};

struct githubReviewThreads {
  kit::List<GithubReviewCommentThread> Nodes;
  githubPageInfo PageInfo;
};

struct githubPullRequestThreads {
  githubReviewThreads ReviewThreads;
};

struct githubRepositoryThreads {
  githubPullRequestThreads PullRequest;
};

struct GithubReviewThreadResponse {
  githubRepositoryThreads Repository;
};

struct GithubMutationResponse {
  std::string ClientMutationId;
};

struct githubErrors {
  std::string Message;
  std::string Field;
};

struct githubErrorResp {
  std::string Message;
  kit::List<githubErrors> Errors;
};

void Describe(kit::sdk::Decl<GithubHead>& d);
void Describe(kit::sdk::Decl<GithubPullRequest>& d);
void Describe(kit::sdk::Decl<GithubIssueComment>& d);
void Describe(kit::sdk::Decl<GithubPRReviewComment>& d);
void Describe(kit::sdk::Decl<GithubReviewCommentNode>& d);
void Describe(kit::sdk::Decl<GithubReviewComments>& d);
void Describe(kit::sdk::Decl<GithubReviewCommentThread>& d);
void Describe(kit::sdk::Decl<githubPageInfo>& d);
void Describe(kit::sdk::Decl<githubReviewThreads>& d);
void Describe(kit::sdk::Decl<githubPullRequestThreads>& d);
void Describe(kit::sdk::Decl<githubRepositoryThreads>& d);
void Describe(kit::sdk::Decl<GithubReviewThreadResponse>& d);
void Describe(kit::sdk::Decl<GithubMutationResponse>& d);
void Describe(kit::sdk::Decl<githubErrors>& d);
void Describe(kit::sdk::Decl<githubErrorResp>& d);

}  // namespace quillmark::services
