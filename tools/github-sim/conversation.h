// A pull request's conversation as text for a person: its review threads (place, state, comments)
// and issue comments (id, author, body) in the order they were made. Used by the control API and
// the C++ API (the demo prints it). A function over a State the caller has locked, giving a new text.
#pragma once

#include <cstdint>
#include <string>

#include "tools/github-sim/state.h"

namespace github_sim {

// The text, or a one-line note when the pull request does not exist.
std::string Conversation(State& s, const std::string& owner, const std::string& repo, std::int64_t pull);

}  // namespace github_sim
