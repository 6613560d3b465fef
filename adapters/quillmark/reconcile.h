// Reconciling what earlier runs posted: review threads whose issue is gone or outdated are resolved,
// table comments are rewritten with rows marked resolved, kept open or added, and the issues that still
// need a new comment are handed back to posting. Called by posting, on the adapter function's thread,
// one thread at a time. The client, state and issue maps are the caller's, lent for the call; the issues
// handed back are copies the caller owns.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

using IssuesByUID = std::map<std::string, CommenterIssue>;

// The issues still to post, in the order of commenter.issues, or the error that ends the run.
kit::Result<std::vector<CommenterIssue>> resolveGithubReviewComments(services::Client& client,
                                                                     const State& state);

// Resolves Quillmark's open threads whose issue is gone or whose thread is outdated; deletes the uid of every
// issue whose current thread it finds. Error: the listing's.
kit::Error resolveGithubReviewThreads(services::Client& client, const State& state, IssuesByUID& issuesByUID);

// Rewrites every Quillmark table comment; deletes the uid of every issue whose comment it finds.
// Error: a listing's or an update's.
kit::Error resolveGithubIssueComments(services::Client& client, const State& state, IssuesByUID& tableIssues);

}  // namespace quillmark
