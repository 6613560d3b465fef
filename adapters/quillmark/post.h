// Posting on a pull request: look up the pull request, have earlier comments reconciled into a plan, then
// write it: the new "string" issues as reviews (reviews.h), a table comment for each new "table" issue, the
// rewritten table comments, the table of findings outside the diff, the removal of duplicate and moved
// comments and, last, the resolves of stale threads, several to a request. Then the comments the run wrote
// are looked for twice over (two runs at once), and the run's account is logged. Called by the workflow;
// decides which failures end the run at once (the lookup, a listing, a rate limit, a token that may not
// write) and which let it go on to fail at its end (any other failed create or resolve). The client and the
// state are the caller's, lent for the call; runs on the adapter function's thread, one thread at a time
// (the requests are sent one after the other).
#pragma once

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

// No error, or the one error that ends the run: the one that stopped it, or the count of what it could not
// do. A dry run (`dryRun`) makes every read and sends no write: each is logged as what it would do, and
// the account counts what the run would have done.
kit::base::Error createGithubReviewComments(services::Client& client, const State& state, bool dryRun);

}  // namespace quillmark
