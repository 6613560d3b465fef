// Reconciling what earlier runs posted: review threads whose issue is gone or outdated are resolved,
// table comments are rewritten with rows marked resolved, kept open or added, and the issues that still
// need a new comment are handed back to posting. Only threads and comments that begin with the whole
// header and were written by the token's user are Quillmark's own; those of anyone else are never
// changed nor counted as posted. Called by posting, on the adapter function's thread, one thread at a
// time. The client, state, issue maps and shortfall are the caller's, lent for the call; the issues
// handed back are copies the caller owns.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/shortfall.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

// The issues of one comment type by uid: the first issue of each uid, pointing into the state.
using IssuesByUID = std::map<std::string, const CommenterIssue*>;

// The issues still to post, in the order of commenter.issues, or the error that ends the run. Issues whose
// uid or reporter a header cannot carry, and later issues of one type with a uid taken already, are left
// out with a warning; threads that could not be resolved are counted in `missed`.
kit::base::Result<std::vector<CommenterIssue>> resolveGithubReviewComments(services::Client& client,
                                                                           const State& state,
                                                                           Shortfall& missed);

// Resolves Quillmark's open threads whose issue is gone or whose thread is outdated; deletes the uid of every
// issue whose current thread it finds. Gives the login of the token's user, which GitHub names with the
// threads. Error: the listing's, or a resolve's that hit a rate limit (nothing more is written).
kit::base::Result<std::string> resolveGithubReviewThreads(services::Client& client, const State& state,
                                                          IssuesByUID& issuesByUID, Shortfall& missed);

// Rewrites every table comment of Quillmark's (written by `login`) whose body changes; deletes the uid of
// every issue whose comment it finds. Error: the listing's, or an update's other than 404 (deleted
// meanwhile).
kit::base::Error resolveGithubIssueComments(services::Client& client, const State& state,
                                            const std::string& login, IssuesByUID& tableIssues);

// The uids of Quillmark's open, current threads in a listing: those a review just sent would have
// started.
std::set<std::string> ownCurrentThreadUIDs(const services::ReviewThreadListing& listing);

// Whether two logins name the same account: equal ignoring case and a "[bot]" at the end, which REST
// writes and GraphQL leaves out.
bool sameLogin(std::string_view a, std::string_view b);

}  // namespace quillmark
