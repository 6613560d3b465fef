/*
 * Searches the State by walking its vectors in order and returning the first match, while pull
 * requests are looked up by number in their map. FindPull builds on FindRepo and FindThread on
 * FindThreadPull, and a miss in the first step ends the second. The loops bind by reference
 * because callers get addresses of the stored elements.
 */
#include "tools/github-sim/state.h"

namespace github_sim {

Repo* State::FindRepo(const std::string& owner, const std::string& name) {
  for (auto& r : repos) {
    if (r.owner == owner && r.name == name) return &r;
  }
  return nullptr;
}

Repo* State::FindRepoById(std::int64_t id) {
  for (auto& r : repos) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

Pull* State::FindPull(const std::string& owner, const std::string& name, std::int64_t number) {
  Repo* repo = FindRepo(owner, name);
  if (repo == nullptr) return nullptr;
  auto it = repo->pulls.find(number);
  return it == repo->pulls.end() ? nullptr : &it->second;
}

Pull* State::FindThreadPull(const std::string& id) {
  for (auto& r : repos) {
    for (auto& [number, pull] : r.pulls) {
      for (auto& t : pull.threads) {
        if (t.id == id) return &pull;
      }
    }
  }
  return nullptr;
}

ReviewThread* State::FindThread(const std::string& id) {
  Pull* pull = FindThreadPull(id);
  if (pull == nullptr) return nullptr;
  // Second pass over the threads of one pull request, since FindThreadPull hands back only their
  // holder.
  for (auto& t : pull->threads) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::pair<Pull*, IssueComment*> State::FindIssueComment(Repo& repo, std::int64_t id) {
  for (auto& [number, pull] : repo.pulls) {
    for (auto& c : pull.issueComments) {
      if (c.id == id) return {&pull, &c};
    }
  }
  return {nullptr, nullptr};
}

}  // namespace github_sim
