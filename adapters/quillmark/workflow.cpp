// The adapter function and its checks.
#include "adapters/quillmark/workflow.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "adapters/quillmark/post.h"
#include "adapters/quillmark/services/read_retries.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/values.h"
#include "base/quote.h"
#include "base/redact.h"
#include "log/log.h"

namespace quillmark {

// Takes one run from its configuration to posted review comments, giving 0 or 1 as the result. The
// checks come in a fixed order: the pull request flag, the required keys, the client, the pull
// request number and the token, each able to end the run before posting starts. Error texts that
// come from making the client or from posting pass through HideUserInfo before they are logged.
const char* const kDefaultGithubAPIURL = "https://api.github.com";

int verifyRequiredResources(const State& state) {
  const std::pair<const char*, const std::string*> required[] = {
      {"github.user.token", &state.Github.User.Token},
      {"github.repository.name", &state.Github.Repository.Name},
      {"github.repository.branch.name", &state.Github.Repository.Branch.Name},
      {"github.repository.owner.name", &state.Github.Repository.Owner.Name},
  };
  for (const auto& [key, value] : required) {
    // Stops at the first empty key in the order above: with token and branch name both empty, just
    // the token is logged.
    if (value->empty()) {
      kit::log::Errorf("required resource '{}' is empty", key);
      return 1;
    }
  }
  return 0;
}

int verifyToken(const State& state) {
  // Unsigned, because a signed char would turn a UTF-8 byte such as 0xc3 into -61, which is below
  // 0x20 and would be refused.
  for (unsigned char c : state.Github.User.Token) {
    if (c < 0x20 || c == 0x7f) {
      kit::log::Errorf(
          "the value configured for \"github.user.token\" holds a line feed or another control character, "
          "which no request header can carry");
      return 1;
    }
  }
  return 0;
}

int verifyPull(const State& state) {
  const auto& pull = state.Github.Repository.Pull;
  if (pull.Number < 0) {
    kit::log::Errorf(
        "the value configured for \"github.repository.pull.number\" is {}, which no pull request has: give "
        "the pull request's number",
        pull.Number);
    return 1;
  }
  const std::string& sha = pull.Head.SHA;
  const bool hex = std::all_of(sha.begin(), sha.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!sha.empty() && (!hex || sha.size() < 7 || sha.size() > 64)) {
    kit::log::Errorf(
        "the value configured for \"github.repository.pull.head.sha\" is {}, which names no commit: give the "
        "scanned commit's hexadecimal name (7 digits or more), or leave the key out",
        kit::base::Quote(sha));
    return 1;
  }
  return 0;
}

int verifyReporters(const State& state) {
  const auto& reporters = state.Commenter.Reporters;
  for (std::size_t i = 0; i < reporters.size(); ++i) {
    if (fitsCommentHeader("", reporters[i])) continue;
    kit::log::Errorf(
        "the reporter {} of commenter.reporters[{}] cannot be written into a comment header (a line break, "
        "\"<!--\" or \"-->\"), so no comment of it could be known again: give the reporter as its issues "
        "name "
        "it in \"from\"",
        kit::base::Quote(reporters[i]), i);
    return 1;
  }
  return 0;
}

int commenterWorkflow(State& state, bool dryRun, const Timings& timings, const ClientFactory& newClient) {
  if (!state.Environment.Scan.Pull) {
    kit::log::Infof(
        "The pipeline is not triggerd by MR/PR, skipping provide review comments (environment.scan.pull is "
        "not true)");
    return 0;
  }
  if (int code = verifyRequiredResources(state); code > 0) return code;

  std::string baseURL = state.Github.API.URL;
  if (baseURL.empty()) {
    kit::log::Infof("will use default Github API URL {}, as \"github.api.url\" is not configured",
                    kit::base::Quote(kDefaultGithubAPIURL));
    baseURL = kDefaultGithubAPIURL;
  }
  // Messages never show the user information (credentials) that the API URL may carry.
  // Writes go out one at a time, spaced, as GitHub asks of integrations; reads survive a hiccup.
  auto client = newClient("Github API", baseURL,
                          {kit::apiclient::WithWriteSpacing(timings.writeSpacing),
                           [waits = timings.readRetryWaits](kit::apiclient::APIClient& c) {
                             c.RetryPolicy = std::make_shared<services::ReadRetries>(waits);
                           }});
  if (!client.ok()) {
    kit::log::Errorf("failed to instantiate API client: {} {}",
                     kit::base::HideUserInfo(client.error().text()),
                     kit::base::UnparsedURLNote("github.api.url", baseURL));
    return 1;
  }
  if (state.Github.Repository.Pull.Number == 0) {
    kit::log::Infof(
        "The pull request number is empty, skipping create review comments (github.repository.pull.number is "
        "0 or not set)");
    return 0;
  }
  if (int code = verifyToken(state); code > 0) return code;
  if (int code = verifyPull(state); code > 0) return code;
  if (int code = verifyReporters(state); code > 0) return code;
  if (auto err = createGithubReviewComments(**client, state, dryRun); !err.ok()) {
    kit::log::Errorf("{}", kit::base::HideUserInfo(err.text()));
    return 1;
  }
  return 0;
}

}  // namespace quillmark
