/*
 * Finds the target in the State, gives back an error text or false when it is not there, and only
 * then changes it in place. The functions that take outside input check it and hand the storing to
 * four append functions, which draw a number from the State's one sequence, derive the ids from it
 * and return a reference to the stored item. Callers copy an id out of that reference rather than
 * keep it.
 */
#include "tools/github-sim/edits.h"

#include <fmt/format.h>

#include "tools/github-sim/ids.h"

namespace github_sim {
namespace {

std::string PullName(const std::string& owner, const std::string& repo, std::int64_t number) {
  return fmt::format("{}/{}#{}", owner, repo, number);
}

}  // namespace

// The fields are checked before the repository is looked up, so bad input leaves no empty
// repository behind. The duplicate check can only fail for a repository that was already there,
// since a new one has no pulls.
Outcome<bool> AddPull(State& s, const NewPull& p) {
  if (p.owner.empty() || p.repo.empty() || p.number < 1 || p.sha.empty()) {
    return {false, "a pull request needs owner, repo, a number above 0 and sha"};
  }
  Repo* repo = s.FindRepo(p.owner, p.repo);
  if (repo == nullptr) {
    Repo r;
    r.owner = p.owner;
    r.name = p.repo;
    r.id = 700000000 + s.NextSeq();
    s.repos.push_back(std::move(r));
    // The pointer must name the stored element, as r is a local that has just been moved from.
    repo = &s.repos.back();
  }
  if (repo->pulls.count(p.number) != 0) {
    return {false, fmt::format("pull request {} exists", PullName(p.owner, p.repo, p.number))};
  }
  Pull pull;
  pull.number = p.number;
  pull.created = s.NextSeq();
  // One sequence value serves as both creation stamp and id: 12 gives the id 1500000012. The node
  // id is built from that id, so these lines must keep their order.
  pull.id = 1500000000 + pull.created;
  pull.nodeId = NodeId("PR", pull.id);
  pull.title = p.title.empty() ? fmt::format("Pull request #{}", p.number) : p.title;
  pull.headRef = p.headRef.empty() ? fmt::format("feature-{}", p.number) : p.headRef;
  pull.baseRef = p.baseRef.empty() ? "main" : p.baseRef;
  pull.sha = p.sha;
  pull.diff = p.diff;
  pull.noPatch = p.noPatch;
  pull.locked = p.locked;
  repo->pulls.emplace(p.number, std::move(pull));
  return {true, ""};
}

Outcome<bool> SetHead(State& s, const std::string& owner, const std::string& repo, std::int64_t pull,
                      const std::string& sha, const std::optional<Diff>& diff) {
  Pull* p = s.FindPull(owner, repo, pull);
  if (p == nullptr) return {false, fmt::format("no pull request {}", PullName(owner, repo, pull))};
  if (sha.empty()) return {false, "sha is empty"};
  p->sha = sha;
  // An absent diff keeps the old one, so this call cannot take a diff away. Threads are left alone
  // too: their outdated flags change through MarkThread.
  if (diff) p->diff = diff;
  return {true, ""};
}

Outcome<bool> MarkThread(State& s, const std::string& id, std::optional<bool> resolved,
                         std::optional<bool> outdated) {
  ReviewThread* t = s.FindThread(id);
  if (t == nullptr) return {false, fmt::format("no review thread {}", id)};
  // A flag that is absent keeps its value; with both absent the call still succeeds for a known
  // thread.
  if (resolved) t->resolved = *resolved;
  if (outdated) t->outdated = *outdated;
  return {true, ""};
}

Outcome<bool> LockPull(State& s, const std::string& owner, const std::string& repo, std::int64_t pull,
                       bool locked) {
  Pull* p = s.FindPull(owner, repo, pull);
  if (p == nullptr) return {false, fmt::format("no pull request {}", PullName(owner, repo, pull))};
  p->locked = locked;
  return {true, ""};
}

bool DeleteIssueComment(State& s, std::int64_t id) {
  for (auto& r : s.repos) {
    if (auto [pull, c] = s.FindIssueComment(r, id); c != nullptr) {
      // This erase ends the life of the comment c points to, so the function returns without
      // touching c or looking further.
      std::erase_if(pull->issueComments, [id](const IssueComment& x) { return x.id == id; });
      return true;
    }
  }
  return false;
}

bool DeleteThread(State& s, const std::string& id) {
  Pull* pull = s.FindThreadPull(id);
  if (pull == nullptr) return false;
  std::erase_if(pull->threads, [&id](const ReviewThread& t) { return t.id == id; });
  return true;
}

bool DeleteReviewComment(State& s, std::int64_t id) {
  for (auto& r : s.repos) {
    for (auto& [number, pull] : r.pulls) {
      for (auto t = pull.threads.begin(); t != pull.threads.end(); ++t) {
        auto gone = std::erase_if(t->comments, [id](const ReviewComment& c) { return c.id == id; });
        if (gone == 0) continue;
        // A thread never stays behind without comments, the same rule AddThread keeps by asking
        // for a body. The erase invalidates t, so the return must follow at once.
        if (t->comments.empty()) pull.threads.erase(t);
        return true;
      }
    }
  }
  return false;
}

Outcome<std::string> AddThread(State& s, const NewThread& t) {
  Pull* p = s.FindPull(t.owner, t.repo, t.pull);
  if (p == nullptr) return {"", fmt::format("no pull request {}", PullName(t.owner, t.repo, t.pull))};
  if (t.path.empty() || t.line < 1 || t.bodies.empty()) {
    return {"", "a review thread needs a path, a line above 0 and at least one body"};
  }
  // The reference stays good through the loop because the loop adds to this thread's comments and
  // not to the pull's threads. Every body is stamped with the head as it is now.
  ReviewThread& thread = StartThread(s, *p, t.path, t.line, t.startLine);
  for (const auto& body : t.bodies) AppendReviewComment(s, thread, body, t.user, p->sha);
  thread.resolved = t.resolved;
  thread.outdated = t.outdated;
  return {thread.id, ""};
}

Outcome<std::int64_t> ReplyToThread(State& s, const std::string& id, const std::string& body,
                                    const std::string& user) {
  ReviewThread* t = s.FindThread(id);
  if (t == nullptr) return {0, fmt::format("no review thread {}", id)};
  // The thread takes the comment, but the commit comes from its pull request, so a reply made
  // after SetHead carries the new sha while earlier comments keep theirs.
  Pull* p = s.FindThreadPull(id);
  return {AppendReviewComment(s, *t, body, user, p->sha).id, ""};
}

Outcome<std::int64_t> AddIssueComment(State& s, const NewComment& c) {
  Pull* p = s.FindPull(c.owner, c.repo, c.pull);
  if (p == nullptr) return {0, fmt::format("no pull request {}", PullName(c.owner, c.repo, c.pull))};
  return {AppendIssueComment(s, *p, c.body, c.user).id, ""};
}

Outcome<bool> WebEditIssueComment(State& s, const std::string& owner, const std::string& repo,
                                  std::int64_t id, const std::optional<std::string>& body) {
  Repo* r = s.FindRepo(owner, repo);
  IssueComment* c = r == nullptr ? nullptr : s.FindIssueComment(*r, id).second;
  if (c == nullptr) return {false, fmt::format("no issue comment {} in {}/{}", id, owner, repo)};
  std::string saved;
  for (char ch : body.value_or(c->body)) {
    // A CR goes in only where none stands before the LF: "a\nb" becomes "a\r\nb", and "a\r\nb"
    // stays as it is, so saving twice adds nothing. The empty test guards back() when the text
    // begins with a line end.
    if (ch == '\n' && (saved.empty() || saved.back() != '\r')) saved += '\r';
    saved += ch;
  }
  c->body = std::move(saved);
  // The stamp moves even when the text comes out the same, as any save counts as an update.
  c->updated = s.NextSeq();
  return {true, ""};
}

// The new thread has no comments yet, so the caller must append at least one. The reference holds
// until pull.threads next changes.
ReviewThread& StartThread(State& s, Pull& pull, const std::string& path, std::int64_t line,
                          std::optional<std::int64_t> startLine) {
  ReviewThread t;
  t.created = s.NextSeq();
  t.id = NodeId("PRRT", t.created);
  t.path = path;
  t.line = line;
  t.startLine = startLine;
  pull.threads.push_back(std::move(t));
  return pull.threads.back();
}

ReviewComment& AppendReviewComment(State& s, ReviewThread& thread, const std::string& body,
                                   const std::string& user, const std::string& commitId) {
  ReviewComment c;
  c.created = s.NextSeq();
  c.id = 1000000000 + c.created;
  // Each comment gets a review id of its own from a second sequence value: with 12 and 13 the
  // comment is 1000000012 and its review 1000000013.
  c.reviewId = 1000000000 + s.NextSeq();
  c.nodeId = NodeId("PRRC", c.id);
  c.body = body;
  c.user = user;
  c.commitId = commitId;
  thread.comments.push_back(std::move(c));
  return thread.comments.back();
}

IssueComment& AppendIssueComment(State& s, Pull& pull, const std::string& body, const std::string& user) {
  IssueComment c;
  c.created = s.NextSeq();
  c.updated = c.created;
  c.id = 2000000000 + c.created;
  c.nodeId = NodeId("IC", c.id);
  c.body = body;
  c.user = user;
  pull.issueComments.push_back(std::move(c));
  return pull.issueComments.back();
}

Review& AppendReview(State& s, Pull& pull, const std::string& body, const std::string& user,
                     const std::string& commitId) {
  Review r;
  r.created = s.NextSeq();
  // This base is already above 2147483647, so review ids need 64 bits wherever they are read.
  r.id = 3000000000 + r.created;
  r.nodeId = NodeId("PRR", r.id);
  r.user = user;
  r.body = body;
  r.commitId = commitId;
  pull.reviews.push_back(std::move(r));
  return pull.reviews.back();
}

bool LineInDiff(const Pull& pull, const std::string& path, std::int64_t line) {
  if (!pull.diff) return true;
  auto it = pull.diff->find(path);
  return it != pull.diff->end() && it->second.count(line) != 0;
}

}  // namespace github_sim
