// Every change Quillmark makes on a pull request goes through one PullWrites: creating reviews, review
// comments and conversation comments, updating and deleting comments, resolving review threads. It keeps
// whether writing has stopped (a rate limit, a token that may not write, the pull request's head moved on),
// so that nothing is written after a stop. Made by posting for one run; the client and the state are the
// caller's, lent for the run. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

class PullWrites {
 public:
  // Findings go out on `commit`, the pull request's head when the run looked it up.
  PullWrites(services::Client& client, const State& state, std::string commit);

  const std::string& commit() const { return commit_; }
  // Whether writing has stopped; every write then fails at once with kCancelled, sending nothing.
  bool stopped() const { return stopped_; }
  // What stopped writing when it ends the run (a rate limit, a refused token); none otherwise, a moved head
  // included.
  const kit::base::Error& stopError() const { return stopError_; }

  services::StatusResult createReview(const std::vector<services::ReviewComment>& comments);
  services::StatusResult createReviewComment(const services::ReviewComment& comment);
  services::StatusResult createIssueComment(const std::string& body);
  services::StatusResult updateIssueComment(std::int64_t id, const std::string& body);
  services::ResolveResults resolveThreads(const std::vector<std::string>& threadIds);
  services::StatusResult deleteReviewComment(std::int64_t id);
  services::StatusResult deleteIssueComment(std::int64_t id);

  // Whether a failed write stops writing, keeping why: a rate limit (its own error), a token that may not
  // write here (`what`, the write's error line, with the likely cause), or a review or comment refused for
  // its commit when the pull request, read again, has another head (a warning, and no error: the run for
  // the new head comments on it).
  bool stopsWriting(const services::StatusResult& r, const std::string& what);

  // Stops writing with `err`, which ends the run.
  void stop(kit::base::Error err);

 private:
  services::StatusResult notSent() const;

  services::Client& client_;
  const State& state_;
  std::string commit_;
  bool stopped_ = false;
  kit::base::Error stopError_;
};

}  // namespace quillmark
