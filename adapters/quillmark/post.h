// Posting on a pull request: look up the pull request, have earlier comments reconciled, then post a
// review comment for each new "string" issue and a table comment for each new "table" issue.
// Called by the workflow; decides which failures end the run and which are only logged. The client and
// the state are the caller's, lent for the call; runs on the adapter function's thread, one thread at a
// time (the requests are sent one after the other).
#pragma once

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

// No error, or the one error that ends the run.
kit::Error createGithubReviewComments(services::Client& client, const State& state);

// Whether a failed create call hit one of GitHub's rate limits (primary or secondary), so that nothing more
// may be posted.
bool isRateLimited(const services::StatusResult& r);

}  // namespace quillmark
