// Quillmark's adapter function: the gate that decides whether to comment at all, the required keys,
// the GitHub client, and the hand-over to posting. Run once per process by the adapter runtime, on its
// main thread; Quillmark starts no threads of its own. The state record is the runtime's, lent for the
// call; the client the factory makes is handed out shared, and the workflow keeps it for the run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/quillmark/state.h"
#include "apiclient/apiclient.h"
#include "apiclient/retry.h"

namespace quillmark {

extern const char* const kDefaultGithubAPIURL;  // "https://api.github.com"

// How a run paces its writes and retries its reads: by default GitHub's pace (1 s between writes; reads
// tried again after 1 s and 3 s), which the program gives; the tests' build of it may give less.
struct Timings {
  kit::apiclient::Duration writeSpacing = std::chrono::seconds(1);  // the least time between two writes
  // The waits before a read is tried again, one per try.
  std::vector<kit::apiclient::Duration> readRetryWaits = {std::chrono::seconds(1), std::chrono::seconds(3)};
};

// Makes the GitHub client from a service name, a base URL and options: the program gives the API client's
// New.
using ClientFactory = std::function<kit::base::Result<std::shared_ptr<kit::apiclient::APIClientImpl>>(
    const std::string& service, const std::string& baseURL, const std::vector<kit::apiclient::Option>& opts)>;

// 0 on success or when there is nothing to do, 1 on failure. The GitHub client comes from `newClient`.
// With `dryRun` the run makes its reads and no write, logging each write it would make.
int commenterWorkflow(State& state, bool dryRun, const Timings& timings, const ClientFactory& newClient);

// 0 when the token, repository name, branch name and owner name are all set; else 1 after logging.
int verifyRequiredResources(const State& state);

// 0 when the token can be sent in a request header; 1 after logging when it holds a control character (a
// line feed at its end, say), which is never shown.
int verifyToken(const State& state);

// 0 when the pull request's number is not negative and the scanned commit, when given, is a hexadecimal
// commit name of 7 to 64 digits; else 1 after logging, naming the key.
int verifyPull(const State& state);

// 0 when every reporter of commenter.reporters can be written into a comment header; else 1 after logging,
// naming the entry. Such a reporter's comments could never be recognised again.
int verifyReporters(const State& state);

}  // namespace quillmark
