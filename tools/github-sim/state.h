// The simulator's in-memory model of GitHub: repositories, their pull requests, review threads and
// issue comments, as plain data that owns its contents. The Find functions give pointers into the
// State (nullptr when there is none), valid until it changes. Not safe on its own from several threads:
// Store (store.h) guards one State with a mutex, and every handler works on it under that lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace github_sim {

// Lines of each file that a review comment may point at; a pull request without a diff accepts any line.
using Diff = std::map<std::string, std::set<std::int64_t>>;

struct ReviewComment {
  std::int64_t id = 0;
  std::int64_t reviewId = 0;
  std::string nodeId;
  std::string body;
  std::string user;
  std::string commitId;
  std::int64_t created = 0;  // creation sequence number, also the source of the time stamps
};

struct ReviewThread {
  std::string id;  // opaque GraphQL node id
  std::string path;
  std::int64_t line = 0;
  std::optional<std::int64_t> startLine;  // set only for threads that span several lines
  bool resolved = false;
  bool outdated = false;
  std::vector<ReviewComment> comments;
  std::int64_t created = 0;
};

// A review submitted through the reviews endpoint; its comments start threads of their own.
struct Review {
  std::int64_t id = 0;
  std::string nodeId;
  std::string user;
  std::string body;
  std::string commitId;
  std::int64_t created = 0;
};

struct IssueComment {
  std::int64_t id = 0;
  std::string nodeId;
  std::string body;
  std::string user;
  std::int64_t created = 0;
  std::int64_t updated = 0;
};

struct Pull {
  std::int64_t number = 0;
  std::int64_t id = 0;
  std::string nodeId;
  std::string title;
  std::string headRef;
  std::string baseRef;
  std::string sha;
  std::optional<Diff> diff;
  std::set<std::string> noPatch;      // files the files listing shows without a patch (too large for one)
  std::vector<Review> reviews;        // in creation order
  bool locked = false;                // a locked conversation: comments can be neither created nor edited
  std::vector<ReviewThread> threads;  // in creation order
  std::vector<IssueComment> issueComments;  // in creation order
  std::int64_t created = 0;
};

struct Repo {
  std::string owner;
  std::string name;
  std::int64_t id = 0;
  std::map<std::int64_t, Pull> pulls;
};

struct State {
  std::vector<Repo> repos;
  std::int64_t nextSeq = 1;  // one counter for every id and sequence number, so all are distinct

  std::int64_t NextSeq() { return nextSeq++; }
  Repo* FindRepo(const std::string& owner, const std::string& name);
  Repo* FindRepoById(std::int64_t id);
  Pull* FindPull(const std::string& owner, const std::string& name, std::int64_t number);
  // The review thread with that node id, or nullptr.
  ReviewThread* FindThread(const std::string& id);
  // The issue comment with that id in the repository and the pull request holding it, or nullptrs.
  std::pair<Pull*, IssueComment*> FindIssueComment(Repo& repo, std::int64_t id);
  // The pull request holding the review thread with that node id, or nullptr.
  Pull* FindThreadPull(const std::string& id);
};

}  // namespace github_sim
