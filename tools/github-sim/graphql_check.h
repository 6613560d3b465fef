// The static check of a GraphQL document against the part of GitHub's schema that the simulator
// serves: known fields, selections where they belong, required and paging arguments. Used by the
// GraphQL endpoint before it runs a document. Pure functions that write only the caller's `errors`;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/github-sim/graphql_parse.h"
#include "tools/github-sim/views.h"

namespace github_sim {

// Checks `selections` made on the object type `type` (and below), appending GraphQL's error objects
// ({"message", "locations", "path", "extensions"?}) to `errors`; `path` leads to the selections.
void Validate(std::string_view type, const std::vector<GqlField>& selections, const Json& path, Json& errors);

// `path` with `key` appended.
Json Extend(Json path, const std::string& key);

}  // namespace github_sim
