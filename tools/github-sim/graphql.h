// GitHub's GraphQL endpoint as the simulator serves it: the viewer and the repository -> pullRequest ->
// reviewThreads query (paged with first/after and pageInfo) and the resolveReviewThread mutation,
// answering only the fields asked for. Called by the router with the Store locked, on a server thread;
// the State is the Store's, the Reply a value.
#pragma once

#include <string>

#include "tools/github-sim/exchange.h"
#include "tools/github-sim/state.h"

namespace github_sim {

// Answers a POST whose body is {"query": "..."}; GraphQL errors come back with status 200. `viewer` is the
// token's user as REST spells it; GraphQL leaves out the "[bot]" of a bot's login, as GitHub does in
// `author { login }`. A `read_only` token's mutations are refused with a FORBIDDEN error.
Reply HandleGraphql(State& s, const std::string& viewer, bool readOnly, const std::string& body);

}  // namespace github_sim
