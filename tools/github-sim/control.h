// The control API under /_sim/ that tests and shell scripts use to set up and inspect the simulator
// (JSON in and out; the conversation as text), and the seed file, which holds the same operations.
// Both lock the Store themselves, so HandleControl and ApplySeed are safe from any thread (the caller
// must not hold the lock); ResetStore is the exception and needs it held. The Store is the caller's,
// lent for the call; replies and error texts are values.
#pragma once

#include <string>

#include "tools/github-sim/exchange.h"
#include "tools/github-sim/store.h"
#include "tools/github-sim/views.h"

namespace github_sim {

// Answers a request whose path starts with "/_sim/".
Reply HandleControl(Store& st, const Incoming& in);

// Applies a seed: {"token"?, "login"?, "read_only"?, "pulls": [...], "review_threads": [...],
// "issue_comments": [...], "failures": [...]}, each entry in the control API's form. Returns an error
// text, "" on success.
std::string ApplySeed(Store& st, const Json& seed);

// Empties the state, the log, the failure rules and the connection count. The caller holds st.mu.
void ResetStore(Store& st);

}  // namespace github_sim
