// The simulator's front door: sends /_sim/ requests to the control API and checks every API request
// as GitHub does (User-Agent, token), applies injected failures, logs it, and hands it to the REST
// or GraphQL handlers. Called from the server threads, safe from any thread: it takes the Store's lock
// itself (the caller must not hold it). The Store is the caller's; the Reply is a value.
#pragma once

#include "tools/github-sim/exchange.h"
#include "tools/github-sim/store.h"

namespace github_sim {

Reply Route(Store& st, const Incoming& in);

}  // namespace github_sim
