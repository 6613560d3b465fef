// Everything the running simulator keeps: the GitHub state, the expected token, the request log, the
// failure rules, the connections seen and the secondary limits with the writes they count. Owned by the
// Simulator and lent by reference to the server, router and control API, which must not outlive it. Shared by
// the server threads and the C++ API: every member but `enterprise` (fixed when it is made) is guarded by
// `mu`, which whoever touches them takes; pointers into `state` and `rules` hold only while it is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/github-sim/failures.h"
#include "tools/github-sim/state.h"

namespace github_sim {

// One request that reached the API (the control API is not logged).
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // the headers of interest that were sent, names as below
  std::string body;
  int status = 0;         // 0 when the connection was dropped without an answer
  std::int64_t atMs = 0;  // when it arrived, in milliseconds since the simulator was made
  int remotePort = -1;
  std::int64_t connection = 0;  // which connection carried it (numbered from 1)
};

// The request headers that the log keeps.
inline const char* const kLoggedHeaders[] = {"Authorization", "User-Agent", "Accept", "Content-Type",
                                             "X-GitHub-Api-Version"};

// GitHub's secondary limits on content creation (0: no limit). Every content-creating request counts,
// refused ones included: REST POST, PATCH, PUT and DELETE, and GraphQL mutations.
struct Limits {
  int perMinute = 0;
  int perHour = 0;
};

struct Store {
  explicit Store(bool enterprisePrefix) : enterprise(enterprisePrefix) {}

  const bool enterprise;  // REST under /api/v3, GraphQL at /api/graphql
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::mutex mu;
  State state;
  std::string token;
  std::string login;      // the token's user: author of what the API creates, the GraphQL viewer
  bool readOnly = false;  // the token may read but not write, as a fork's token
  std::vector<LoggedRequest> log;
  std::vector<ActiveRule> rules;
  std::set<std::int64_t> connections;  // the connections that carried the logged requests
  Limits limits;                       // off until asked for
  std::deque<std::chrono::steady_clock::time_point> writes;  // content-creating requests of the last hour
};

}  // namespace github_sim
