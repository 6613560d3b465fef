// Every change Quillmark makes on a pull request goes through one PullWrites: creating reviews, review
// comments and conversation comments, updating and deleting comments, resolving review threads. It keeps
// whether writing has stopped (a rate limit, a token that may not write, the pull request's head moved on),
// so that nothing is written after a stop, and, in a dry run, sends nothing at all: each write is logged as
// "dry run: would <what>" and taken as done. Made by posting for one run; the client and the state are the
// caller's, lent for the run. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"
#include "log/log.h"

namespace quillmark {

class PullWrites {
 public:
  // Findings go out on `commit`, the pull request's head when the run looked it up. With `dryRun` nothing
  // is sent.
  PullWrites(services::Client& client, const State& state, std::string commit, bool dryRun);

  const std::string& commit() const { return commit_; }
  bool dryRun() const { return dryRun_; }
  // Whether writing has stopped; every write then fails at once with kCancelled, sending nothing.
  bool stopped() const { return stopped_; }
  // What stopped writing when it ends the run (a rate limit, a refused token); none otherwise, a moved head
  // included.
  const kit::base::Error& stopError() const { return stopError_; }

  // Each write takes `what`, the write as a dry run names it after "would " ("post the table comment of
  // deps-1"). In a dry run it logs that line at info level and succeeds with status 0, id 0 and, for
  // resolves, one success per thread.
  services::StatusResult createReview(const std::vector<services::ReviewComment>& comments,
                                      const std::string& what);
  services::StatusResult createReviewComment(const services::ReviewComment& comment, const std::string& what);
  services::StatusResult createIssueComment(const std::string& body, const std::string& what);
  services::StatusResult updateIssueComment(std::int64_t id, const std::string& body,
                                            const std::string& what);
  services::ResolveResults resolveThreads(const std::vector<std::string>& threadIds, const std::string& what);
  services::StatusResult deleteReviewComment(std::int64_t id, const std::string& what);
  services::StatusResult deleteIssueComment(std::int64_t id, const std::string& what);

  // Logs at info level what a write did; nothing in a dry run, where its "dry run: would ..." line told of
  // it.
  template <typename... A>
  void done(fmt::format_string<A...> f, A&&... a) const {
    if (!dryRun_) kit::log::Infof(f, std::forward<A>(a)...);
  }

  // Whether a failed write stops writing, keeping why: a rate limit (its own error), a token that may not
  // write here (`what`, the write's error line, with the likely cause), or a review or comment refused for
  // its commit when the pull request, read again, has another head (a warning, and no error: the run for
  // the new head comments on it).
  bool stopsWriting(const services::StatusResult& r, const std::string& what);

  // Stops writing with `err`, which ends the run.
  void stop(kit::base::Error err);

 private:
  services::StatusResult notSent() const;
  // What the write named `what` gives when it is not sent: a failure once writing has stopped; in a dry
  // run, after its line is logged, success. None when it is to be sent.
  std::optional<services::StatusResult> withheld(const std::string& what) const;

  services::Client& client_;
  const State& state_;
  std::string commit_;
  bool dryRun_;
  bool stopped_ = false;
  kit::base::Error stopError_;
};

}  // namespace quillmark
