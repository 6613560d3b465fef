// GitHub's GraphQL endpoint as the simulator serves it: the repository -> pullRequest ->
// reviewThreads query (paged with first/after and pageInfo) and the resolveReviewThread mutation,
// answering only the fields asked for. Called by the router with the Store locked, on a server thread;
// the State is the Store's, the Reply a value.
#pragma once

#include <string>

#include "tools/github-sim/exchange.h"
#include "tools/github-sim/state.h"

namespace github_sim {

// Answers a POST whose body is {"query": "..."}; GraphQL errors come back with status 200.
Reply HandleGraphql(State& s, const std::string& body);

}  // namespace github_sim
