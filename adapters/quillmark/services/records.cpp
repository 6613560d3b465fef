// Declarations of GitHub's answer records: JSON keys as GitHub writes them.
#include "adapters/quillmark/services/records.h"

namespace quillmark::services {

// Ties the members of the records in records.h to the JSON keys GitHub sends them under, with one
// Describe overload per record. In each field call the first string repeats the member's name and
// the last is the key looked for in the answer, so renaming a member leaves the key alone. A
// member that is itself a record is covered by that record's own overload, which is how the thread
// query's answer nests from GithubReviewThreadAnswer down to single comments. Snake case keys
// belong to REST, camel case ones to GraphQL.
void Describe(kit::base::Decl<GithubActor>& d) {
  d.name("githubActor");
  d.field("Login", &GithubActor::Login, "login");
  d.field("Type", &GithubActor::Type, "type");
  // GraphQL's own meta field, hence the two underscores; it comes back only where the query
  // selects it.
  d.field("Typename", &GithubActor::Typename, "__typename");
}

void Describe(kit::base::Decl<GithubHead>& d) {
  d.name("GithubHead");
  d.field("Label", &GithubHead::Label, "label");
  d.field("Ref", &GithubHead::Ref, "ref");
  d.field("SHA", &GithubHead::SHA, "sha");
}

// `number` is what GitHub's REST paths take for a pull request; `id` is a different value and
// can't stand in for it.
void Describe(kit::base::Decl<GithubPullRequest>& d) {
  d.name("GithubPullRequest");
  d.field("ID", &GithubPullRequest::ID, "id");
  d.field("Number", &GithubPullRequest::Number, "number");
  d.field("State", &GithubPullRequest::State, "state");
  d.field("Title", &GithubPullRequest::Title, "title");
  d.field("Head", &GithubPullRequest::Head, "head");
}

void Describe(kit::base::Decl<GithubIssueComment>& d) {
  d.name("GithubIssueComment");
  d.field("ID", &GithubIssueComment::ID, "id");
  d.field("Body", &GithubIssueComment::Body, "body");
  d.field("User", &GithubIssueComment::User, "user");
}

void Describe(kit::base::Decl<GithubPRReviewComment>& d) {
  d.name("GithubPRReviewComment");
  d.field("PullRequestReviewId", &GithubPRReviewComment::PullRequestReviewId, "pull_request_review_id");
}

void Describe(kit::base::Decl<GithubPullRequestReview>& d) {
  d.name("GithubPullRequestReview");
  d.field("ID", &GithubPullRequestReview::ID, "id");
}

// GraphQL's own `id` is a string, so `databaseId` is the one to compare with REST's numbers, such
// as GithubPRReviewComment::PullRequestReviewId.
void Describe(kit::base::Decl<GithubReviewRef>& d) {
  d.name("GithubReviewRef");
  d.field("DatabaseId", &GithubReviewRef::DatabaseId, "databaseId");
}

void Describe(kit::base::Decl<GithubPullRequestFile>& d) {
  d.name("GithubPullRequestFile");
  d.field("Filename", &GithubPullRequestFile::Filename, "filename");
  d.field("Patch", &GithubPullRequestFile::Patch, "patch");
}

void Describe(kit::base::Decl<GithubReviewCommentNode>& d) {
  d.name("GithubReviewCommentNode");
  d.field("Body", &GithubReviewCommentNode::Body, "body");
  d.field("DatabaseId", &GithubReviewCommentNode::DatabaseId, "databaseId");
  d.field("Author", &GithubReviewCommentNode::Author, "author");
  d.field("PullRequestReview", &GithubReviewCommentNode::PullRequestReview, "pullRequestReview");
}

void Describe(kit::base::Decl<GithubReviewComments>& d) {
  d.name("GithubReviewComments");
  // Counts the whole connection, while `nodes` holds only the page asked for: with a totalCount of
  // 12 and 10 nodes, 2 comments were not fetched.
  d.field("TotalCount", &GithubReviewComments::TotalCount, "totalCount");
  d.field("Nodes", &GithubReviewComments::Nodes, "nodes");
}

void Describe(kit::base::Decl<GithubReviewCommentThread>& d) {
  d.name("GithubReviewCommentThread");
  // The GraphQL id, a string, unlike the numeric ids of the REST records.
  d.field("ID", &GithubReviewCommentThread::ID, "id");
  d.field("Path", &GithubReviewCommentThread::Path, "path");
  d.field("Comments", &GithubReviewCommentThread::Comments, "comments");
  d.field("Line", &GithubReviewCommentThread::Line, "line");
  d.field("StartLine", &GithubReviewCommentThread::StartLine, "startLine");
  d.field("IsResolved", &GithubReviewCommentThread::IsResolved, "isResolved");
  d.field("IsOutdated", &GithubReviewCommentThread::IsOutdated, "isOutdated");
}

// `endCursor` is what a following query passes as `after`, and it matters only while `hasNextPage`
// is true.
void Describe(kit::base::Decl<GithubPageInfo>& d) {
  d.field("HasNextPage", &GithubPageInfo::HasNextPage, "hasNextPage");
  d.field("EndCursor", &GithubPageInfo::EndCursor, "endCursor");
}

void Describe(kit::base::Decl<GithubReviewThreads>& d) {
  d.field("Nodes", &GithubReviewThreads::Nodes, "nodes");
  d.field("PageInfo", &GithubReviewThreads::PageInfo, "pageInfo");
}

// A step on the path data.repository.pullRequest.reviewThreads.nodes, which has to match the
// nesting of the query.
void Describe(kit::base::Decl<GithubPullRequestThreads>& d) {
  d.field("ReviewThreads", &GithubPullRequestThreads::ReviewThreads, "reviewThreads");
}

void Describe(kit::base::Decl<GithubRepositoryThreads>& d) {
  d.field("PullRequest", &GithubRepositoryThreads::PullRequest, "pullRequest");
}

void Describe(kit::base::Decl<GithubReviewThreadResponse>& d) {
  d.name("GithubReviewThreadResponse");
  d.field("Viewer", &GithubReviewThreadResponse::Viewer, "viewer");
  d.field("Repository", &GithubReviewThreadResponse::Repository, "repository");
}

void Describe(kit::base::Decl<GithubGraphQLError>& d) {
  d.name("githubGraphQLError");
  d.field("Message", &GithubGraphQLError::Message, "message");
  d.field("Type", &GithubGraphQLError::Type, "type");
}

void Describe(kit::base::Decl<GithubReviewThreadAnswer>& d) {
  d.name("githubReviewThreadAnswer");
  // GraphQL may send `data` and `errors` together, so having data does not mean that nothing
  // failed.
  d.field("Data", &GithubReviewThreadAnswer::Data, "data");
  d.field("Errors", &GithubReviewThreadAnswer::Errors, "errors");
}

void Describe(kit::base::Decl<GithubMutationResponse>& d) {
  d.name("GithubMutationResponse");
  d.field("ClientMutationId", &GithubMutationResponse::ClientMutationId, "clientMutationId");
  // Same entry type as in the thread answer, so both kinds of call report errors in one form.
  d.field("Errors", &GithubMutationResponse::Errors, "errors");
}

void Describe(kit::base::Decl<githubErrorResp>& d) {
  d.name("githubErrorResp");
  d.field("Message", &githubErrorResp::Message, "message");
}

}  // namespace quillmark::services
