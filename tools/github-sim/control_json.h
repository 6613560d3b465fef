// The control API's JSON forms: reading pull requests, threads, comments, diffs and failure rules
// from JSON objects, and writing the request log and rules out. Used by the control endpoints and
// the seed file. Pure functions that give new values; safe from any thread (the log and rules they
// write out are read under the Store's lock by their callers).
#pragma once

#include "tools/github-sim/edits.h"
#include "tools/github-sim/failures.h"
#include "tools/github-sim/store.h"
#include "tools/github-sim/views.h"

namespace github_sim {

// {"owner", "repo", "number", "sha", "title"?, "head_ref"?, "base_ref"?, "diff"?, "no_patch"?, "locked"?}
Outcome<NewPull> ReadPull(const Json& j);
// {"owner", "repo", "pull", "path", "line", "start_line"?, "body" or "bodies", "user"?, "resolved"?,
//  "outdated"?}
Outcome<NewThread> ReadThread(const Json& j);
// {"owner", "repo", "pull", "body", "user"?}
Outcome<NewComment> ReadComment(const Json& j);
// {"path": [line, "first-last", ...], ...}; null or absent: no diff.
Outcome<std::optional<Diff>> ReadDiff(const Json& j);
// {"method"?, "path"?, "kind"?, "status"?, "body"? (text or JSON), "content_type"?, "count"?, "after"?,
//  "headers"? ({"name": "value", ...}), "stall_ms"?, "bytes"?, "sha"?}
Outcome<FailureRule> ReadRule(const Json& j);

// {"per_minute"?, "per_hour"?}: GitHub's are 80 and 500; 0 or absent: no limit.
Outcome<Limits> ReadLimits(const Json& j);

Json RequestJson(const LoggedRequest& r);
Json RuleJson(const ActiveRule& r);

}  // namespace github_sim
