// GitHub's REST endpoints that the simulator serves: the pull request, creating review comments,
// listing (paged, with Link headers), creating and updating issue comments. Called by the router
// with the Store locked, on a server thread; the State is the Store's, the Reply a value.
#pragma once

#include <string>
#include <vector>

#include "tools/github-sim/exchange.h"
#include "tools/github-sim/state.h"
#include "tools/github-sim/views.h"

namespace github_sim {

// Answers `in`, whose path below the API root is `segments` (split at "/", each percent-decoded).
// What the API creates is authored by `login`.
Reply HandleRest(State& s, const std::string& login, const Incoming& in,
                 const std::vector<std::string>& segments, const Urls& urls);

}  // namespace github_sim
