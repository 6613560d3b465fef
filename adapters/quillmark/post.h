// Posting on a pull request: look up the pull request, have earlier comments reconciled, then post the new
// "string" issues as reviews (reviews.h) and a table comment for each new "table" issue.
// Called by the workflow; decides which failures end the run at once (the lookup, a rate limit, a token
// that may not write) and which let it go on to fail at its end (any other failed create or resolve). The
// client and the state are the caller's, lent for the call; runs on the adapter function's thread, one thread
// at a time (the requests are sent one after the other).
#pragma once

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

// No error, or the one error that ends the run: the one that stopped it, or the count of what it could not
// do.
kit::base::Error createGithubReviewComments(services::Client& client, const State& state);

// The error that stops writing after a failed create, none when posting goes on: a rate limit (the call's
// own error), or a token that may not write here (`what`, the create's error line, with the likely cause).
kit::base::Error stopPosting(const services::StatusResult& r, const std::string& what);

}  // namespace quillmark
