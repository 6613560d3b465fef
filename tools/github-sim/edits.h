// Changes to the simulated state: adding pull requests, comments and threads, moving a head, marking
// threads. Shared by the REST handlers, the control API, the seed file and the C++ API. Each works on
// a State the caller has locked (the Store's mutex held for the whole call) and gives back values.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/github-sim/state.h"

namespace github_sim {

// A value or an error text (empty when there is none).
template <class T>
struct Outcome {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

struct NewPull {
  std::string owner;
  std::string repo;
  std::int64_t number = 0;
  std::string sha;
  std::string title;    // empty: "Pull request #N"
  std::string headRef;  // empty: "feature-N"
  std::string baseRef = "main";
  std::optional<Diff> diff;       // nullopt: every line of every file may be commented on
  std::set<std::string> noPatch;  // files of the diff listed without a patch, as GitHub lists large ones
  bool locked = false;            // the conversation is locked
};

// A review thread started by someone else; its comments are the bodies in order.
struct NewThread {
  std::string owner;
  std::string repo;
  std::int64_t pull = 0;
  std::string path;
  std::int64_t line = 1;
  std::optional<std::int64_t> startLine;
  std::vector<std::string> bodies;
  std::string user = "octocat";
  bool resolved = false;
  bool outdated = false;
};

// An issue comment on a pull request's conversation.
struct NewComment {
  std::string owner;
  std::string repo;
  std::int64_t pull = 0;
  std::string body;
  std::string user = "octocat";
};

// Adds the pull request, and its repository when new. Fails when the pull request exists.
Outcome<bool> AddPull(State& s, const NewPull& p);

// Moves the head to `sha` (a new push) and, when given, replaces the diff.
Outcome<bool> SetHead(State& s, const std::string& owner, const std::string& repo, std::int64_t pull,
                      const std::string& sha, const std::optional<Diff>& diff);

// Sets the flags given; fails for an unknown thread id.
Outcome<bool> MarkThread(State& s, const std::string& id, std::optional<bool> resolved,
                         std::optional<bool> outdated);

// Locks or unlocks the conversation of a pull request; fails for an unknown one.
Outcome<bool> LockPull(State& s, const std::string& owner, const std::string& repo, std::int64_t pull,
                       bool locked);

// Delete the issue comment with that id (in any repository) or the review thread with that node id, as a
// person may do at any time; false when there is none.
bool DeleteIssueComment(State& s, std::int64_t id);
bool DeleteThread(State& s, const std::string& id);

// Deletes the review comment with that id from its thread, and the thread with it when no comment is left,
// as GitHub does; false when there is none.
bool DeleteReviewComment(State& s, std::int64_t id);

// Returns the new thread's id.
Outcome<std::string> AddThread(State& s, const NewThread& t);

// A reply by `user` at the end of the thread with that node id; returns the new comment's id, or fails for
// an unknown thread.
Outcome<std::int64_t> ReplyToThread(State& s, const std::string& id, const std::string& body,
                                    const std::string& user);

// Returns the new comment's id.
Outcome<std::int64_t> AddIssueComment(State& s, const NewComment& c);

// Saves an issue comment as GitHub's web editor does: the body given (else the current one) with every
// line end stored as CRLF. Fails for an unknown repository or comment id.
Outcome<bool> WebEditIssueComment(State& s, const std::string& owner, const std::string& repo,
                                  std::int64_t id, const std::optional<std::string>& body);

// Building blocks of the above, for the REST handlers: append to `pull` and return the new item.
ReviewThread& StartThread(State& s, Pull& pull, const std::string& path, std::int64_t line,
                          std::optional<std::int64_t> startLine);
ReviewComment& AppendReviewComment(State& s, ReviewThread& thread, const std::string& body,
                                   const std::string& user, const std::string& commitId);
IssueComment& AppendIssueComment(State& s, Pull& pull, const std::string& body, const std::string& user);
Review& AppendReview(State& s, Pull& pull, const std::string& body, const std::string& user,
                     const std::string& commitId);

// Whether the diff lets a review comment point at path:line (always, without a diff).
bool LineInDiff(const Pull& pull, const std::string& path, std::int64_t line);

}  // namespace github_sim
