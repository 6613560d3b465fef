// Posting new "string" issues as pull-request reviews: each review carries up to kMaxReviewComments
// comments, each of which starts a thread of its own, so a batch of findings costs one request and the
// pull request's author one notification. A finding on a line outside the diff is never sent. Called by
// posting once reconciling has said which issues still need a comment; the client, state and shortfall are
// the caller's, lent for the call. One thread at a time (the requests go out one after the other).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/shortfall.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

inline constexpr std::size_t kMaxReviewComments = 50;

// Posts the "string" issues in their order: the diff is read first (GitHub's files listing) and a finding
// outside it gets the outside-the-diff warning without a request; the others go out as reviews on `commit`.
// A review refused as a whole (422) is sent again one comment at a time; a review without a clear answer
// (5xx, a dropped connection) is not sent again blindly: the threads are listed again and only what did
// not land is sent, once. Logs a line per issue as posting always has. Gives the error that stops writing
// (a rate limit, a token that may not write, a failed listing); failures that let the run go on are counted
// in `missed`.
kit::base::Error postReviews(services::Client& client, const State& state, const std::string& commit,
                             const std::vector<const CommenterIssue*>& issues, Shortfall& missed);

}  // namespace quillmark
