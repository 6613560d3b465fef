// A local, stateful GitHub API simulator for tests and the demo: an HTTP server on 127.0.0.1 (its
// own threads) over an in-memory GitHub, with methods to set up pull requests, inject failures and
// read what clients sent. The Simulator owns its store and server; what its methods give back are
// copies, which stay valid whatever the server does next.
// Every method but Start and Stop is safe from any thread, also while it serves: the state methods take
// the store's lock, and Port and the URLs read the port that Start fixed (ask after Start returns).
// Start and Stop (and the destructor, which stops) come from the owner's thread, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/github-sim/edits.h"
#include "tools/github-sim/failures.h"
#include "tools/github-sim/state.h"
#include "tools/github-sim/store.h"

namespace github_sim {

class HttpServer;

struct Options {
  int port = 0;                         // 0: an ephemeral port
  bool enterprisePrefix = false;        // REST under /api/v3 and GraphQL at /api/graphql
  std::string token = "sim-token";      // what "Authorization: Bearer ..." must carry
  std::string login = "quillmark-bot";  // author of the comments the API creates
  // HTTPS with this PEM certificate (chain) and key instead of plain HTTP; both or neither.
  std::string tlsCertFile;
  std::string tlsKeyFile;
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops serving
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds 127.0.0.1 and serves until Stop; the server accepts connections once this returns.
  // Returns an error text, "" on success.
  std::string Start();
  void Stop();

  int Port() const;
  // The API's base URL: "http://127.0.0.1:PORT" (https when serving TLS), with "/api/v3" after it in prefix
  // mode.
  std::string BaseUrl() const;
  // "http://127.0.0.1:PORT" ("https://..." when serving TLS): where the control API (/_sim/...) lives in
  // both modes.
  std::string RootUrl() const;

  // Empties the state, the request log, the failure rules and the connection count.
  void Reset();
  void SetToken(const std::string& token);
  // The token's user: the author of what the API creates and GraphQL's viewer.
  void SetLogin(const std::string& login);
  // A read-only token (as the workflows of pull requests from forks get): every REST write answers 403
  // "Resource not accessible by integration" and every mutation a FORBIDDEN error.
  void SetReadOnly(bool readOnly);
  // A locked conversation: creating or editing a comment on the pull request answers 403.
  Outcome<bool> LockPull(const std::string& owner, const std::string& repo, std::int64_t pull, bool locked);
  Outcome<bool> AddPull(const NewPull& pull);
  // A new push: moves the head and, when given, replaces the diff.
  Outcome<bool> SetHead(const std::string& owner, const std::string& repo, std::int64_t pull,
                        const std::string& sha, const std::optional<Diff>& diff = std::nullopt);
  Outcome<bool> MarkThread(const std::string& id, std::optional<bool> resolved, std::optional<bool> outdated);
  Outcome<std::string> AddThread(const NewThread& thread);           // returns the thread id
  Outcome<std::int64_t> AddIssueComment(const NewComment& comment);  // returns the comment id
  // A reply by `user` at the end of a review thread; returns the comment's id.
  Outcome<std::int64_t> ReplyToThread(const std::string& id, const std::string& body,
                                      const std::string& user = "octocat");
  // Saves an issue comment as GitHub's web editor does: line ends stored as CRLF.
  Outcome<bool> WebEditIssueComment(const std::string& owner, const std::string& repo, std::int64_t id,
                                    const std::optional<std::string>& body = std::nullopt);
  // Applies a seed in the control API's JSON form (see control.h); "" or the error.
  std::string ApplySeed(const nlohmann::ordered_json& seed);

  // Copies of one pull request's threads and issue comments, in creation order (empty when unknown).
  std::vector<ReviewThread> Threads(const std::string& owner, const std::string& repo,
                                    std::int64_t pull) const;
  std::vector<IssueComment> IssueComments(const std::string& owner, const std::string& repo,
                                          std::int64_t pull) const;
  nlohmann::ordered_json StateJson() const;
  std::string Conversation(const std::string& owner, const std::string& repo, std::int64_t pull) const;

  std::vector<LoggedRequest> Requests() const;
  // The TCP connections that carried the requests logged since the start, the last Reset or
  // ClearRequests (control API requests do not count).
  std::int64_t Connections() const;
  void ClearRequests();

  Outcome<bool> AddFailure(const FailureRule& rule);
  void ClearFailures();
  // Turns GitHub's secondary limits on content creation on (GitHub's: 80 a minute, 500 an hour) or,
  // with zeros, off; the writes counted so far are forgotten.
  void SetLimits(const Limits& limits);

 private:
  Options options_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace github_sim
