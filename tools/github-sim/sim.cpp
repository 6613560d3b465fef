/*
 * Puts a plain C++ interface over a Store and the HTTP server that serves it. Most methods take
 * the store's lock, then change a field or call the free function that does the work on the state,
 * so they can run while the server answers requests. Those calls are written with `github_sim::`
 * where the method has the same name, because inside the class that name would find the method
 * itself. Readers build their copies before the lock is released.
 */
#include "tools/github-sim/sim.h"

#include <fmt/format.h>

#include "tools/github-sim/control.h"
#include "tools/github-sim/conversation.h"
#include "tools/github-sim/http_server.h"
#include "tools/github-sim/views.h"

namespace github_sim {

// The members are initialised in the order the class declares them: the options first, since
// `options` has been moved from and only options_ may be read after that, then the store, then the
// server that refers to it. Destruction runs the other way, so the server goes before its store.
// The token and login need no lock here because nothing is served before Start.
Simulator::Simulator(Options options)
    : options_(std::move(options)),
      store_(std::make_unique<Store>(options_.enterprisePrefix)),
      server_(std::make_unique<HttpServer>(*store_, options_.tlsCertFile, options_.tlsKeyFile)) {
  store_->token = options_.token;
  store_->login = options_.login;
}

Simulator::~Simulator() { Stop(); }

std::string Simulator::Start() { return server_->Start(options_.port); }

void Simulator::Stop() { server_->Stop(); }

int Simulator::Port() const { return server_->Port(); }

std::string Simulator::BaseUrl() const {
  return fmt::format("{}{}", RootUrl(), options_.enterprisePrefix ? "/api/v3" : "");
}

std::string Simulator::RootUrl() const {
  return fmt::format("{}://127.0.0.1:{}", options_.tlsCertFile.empty() ? "http" : "https", Port());
}

void Simulator::SetLimits(const Limits& limits) {
  std::lock_guard lock(store_->mu);
  store_->limits = limits;
  // Without this, writes made under the old limits would count against the new ones.
  store_->writes.clear();
}

void Simulator::Reset() {
  std::lock_guard lock(store_->mu);
  ResetStore(*store_);
}

void Simulator::SetToken(const std::string& token) {
  std::lock_guard lock(store_->mu);
  store_->token = token;
}

void Simulator::SetLogin(const std::string& login) {
  std::lock_guard lock(store_->mu);
  store_->login = login;
}

void Simulator::SetReadOnly(bool readOnly) {
  std::lock_guard lock(store_->mu);
  store_->readOnly = readOnly;
}

Outcome<bool> Simulator::LockPull(const std::string& owner, const std::string& repo, std::int64_t pull,
                                  bool locked) {
  std::lock_guard lock(store_->mu);
  return github_sim::LockPull(store_->state, owner, repo, pull, locked);
}

Outcome<bool> Simulator::AddPull(const NewPull& pull) {
  std::lock_guard lock(store_->mu);
  return github_sim::AddPull(store_->state, pull);
}

Outcome<bool> Simulator::SetHead(const std::string& owner, const std::string& repo, std::int64_t pull,
                                 const std::string& sha, const std::optional<Diff>& diff) {
  std::lock_guard lock(store_->mu);
  return github_sim::SetHead(store_->state, owner, repo, pull, sha, diff);
}

Outcome<bool> Simulator::MarkThread(const std::string& id, std::optional<bool> resolved,
                                    std::optional<bool> outdated) {
  std::lock_guard lock(store_->mu);
  return github_sim::MarkThread(store_->state, id, resolved, outdated);
}

Outcome<std::string> Simulator::AddThread(const NewThread& thread) {
  std::lock_guard lock(store_->mu);
  return github_sim::AddThread(store_->state, thread);
}

Outcome<std::int64_t> Simulator::AddIssueComment(const NewComment& comment) {
  std::lock_guard lock(store_->mu);
  return github_sim::AddIssueComment(store_->state, comment);
}

Outcome<std::int64_t> Simulator::ReplyToThread(const std::string& id, const std::string& body,
                                               const std::string& user) {
  std::lock_guard lock(store_->mu);
  return github_sim::ReplyToThread(store_->state, id, body, user);
}

Outcome<bool> Simulator::WebEditIssueComment(const std::string& owner, const std::string& repo,
                                             std::int64_t id, const std::optional<std::string>& body) {
  std::lock_guard lock(store_->mu);
  return github_sim::WebEditIssueComment(store_->state, owner, repo, id, body);
}

// Hands over the whole Store, not just its state, and unlike its neighbours holds no lock while
// calling.
std::string Simulator::ApplySeed(const nlohmann::ordered_json& seed) {
  return github_sim::ApplySeed(*store_, seed);
}

std::vector<ReviewThread> Simulator::Threads(const std::string& owner, const std::string& repo,
                                             std::int64_t pull) const {
  std::lock_guard lock(store_->mu);
  // The pointer leads into the store, so it is used only under the lock, and the threads are
  // copied out before the lock goes. An unknown pull request gives null and so an empty list.
  Pull* p = store_->state.FindPull(owner, repo, pull);
  return p ? p->threads : std::vector<ReviewThread>{};
}

std::vector<IssueComment> Simulator::IssueComments(const std::string& owner, const std::string& repo,
                                                   std::int64_t pull) const {
  std::lock_guard lock(store_->mu);
  Pull* p = store_->state.FindPull(owner, repo, pull);
  return p ? p->issueComments : std::vector<IssueComment>{};
}

nlohmann::ordered_json Simulator::StateJson() const {
  std::lock_guard lock(store_->mu);
  return StateView(store_->state);
}

std::string Simulator::Conversation(const std::string& owner, const std::string& repo,
                                    std::int64_t pull) const {
  std::lock_guard lock(store_->mu);
  return github_sim::Conversation(store_->state, owner, repo, pull);
}

std::vector<LoggedRequest> Simulator::Requests() const {
  std::lock_guard lock(store_->mu);
  return store_->log;
}

std::int64_t Simulator::Connections() const {
  std::lock_guard lock(store_->mu);
  return static_cast<std::int64_t>(store_->connections.size());
}

// Both are cleared together, so that Connections keeps matching the log. The failure rules and the
// counted writes stay.
void Simulator::ClearRequests() {
  std::lock_guard lock(store_->mu);
  store_->log.clear();
  store_->connections.clear();
}

Outcome<bool> Simulator::AddFailure(const FailureRule& rule) {
  // Compiled before the lock is taken, so a rule that does not compile is reported and never gets
  // into the store.
  auto active = CompileRule(rule);
  if (!active.ok()) return {false, active.error};
  std::lock_guard lock(store_->mu);
  store_->rules.push_back(std::move(active.value));
  return {true, ""};
}

void Simulator::ClearFailures() {
  std::lock_guard lock(store_->mu);
  store_->rules.clear();
}

}  // namespace github_sim
