// "string" issues posted as reviews, in batches, checked against the diff first.
#include "adapters/quillmark/reviews.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/post.h"
#include "adapters/quillmark/pull_diff.h"
#include "adapters/quillmark/reconcile.h"
#include "adapters/quillmark/table.h"
#include "log/log.h"

namespace quillmark {
namespace {

constexpr const char* kOutsideDiff = "the issue was discovered outside the diff for this Pull Request";

// One "string" issue on its way, and what became of it.
struct Finding {
  enum Kind { kSend, kNoUID, kNoFile, kNoLine, kOutside };
  const CommenterIssue* issue = nullptr;
  Kind kind = kSend;
  bool created = false;
  std::string failure;   // why sending it failed
  bool warning = false;  // the failure is only a warning (a line outside the diff)

  bool settled() const { return kind != kSend || created || !failure.empty(); }
};

class ReviewPoster {
 public:
  ReviewPoster(services::Client& client, const State& state, const std::string& commit, Shortfall& missed)
      : client_(client), state_(state), commit_(commit), missed_(missed) {}

  kit::base::Error post(const std::vector<const CommenterIssue*>& issues) {
    std::optional<PullDiff> diff;
    for (const CommenterIssue* issue : issues) {
      Finding f;
      f.issue = issue;
      if (issue->UID.empty()) {
        f.kind = Finding::kNoUID;
      } else if (issue->File.empty()) {
        f.kind = Finding::kNoFile;
      } else if (issue->LineNumber == 0) {
        f.kind = Finding::kNoLine;
      } else {
        if (!diff) {
          auto files = services::GitHubListPullRequestFiles(client_, repoOwner(state_), repoName(state_),
                                                            userToken(state_), pullNumber(state_));
          if (!files.ok()) return files.error();
          diff.emplace(*files);
        }
        if (diff->Outside(issue->File, issue->LineNumber)) f.kind = Finding::kOutside;
      }
      batch_.push_back(std::move(f));
      if (batch_.back().kind == Finding::kSend && ++sending_ == kMaxReviewComments) {
        if (auto stop = flush(); !stop.ok()) return stop;
      }
    }
    return flush();
  }

 private:
  // Sends the batch's findings as one review, then logs the batch in its order; findings that were not
  // sent because writing stopped have no line (the error that stopped it is the run's last).
  kit::base::Error flush() {
    std::vector<Finding*> toSend;
    for (auto& f : batch_) {
      if (f.kind == Finding::kSend) toSend.push_back(&f);
    }
    kit::base::Error stop = toSend.empty() ? kit::base::Error() : sendReview(toSend, false);
    for (const auto& f : batch_) {
      if (f.settled()) log(f);
    }
    batch_.clear();
    sending_ = 0;
    return stop;
  }

  kit::base::Error sendReview(std::vector<Finding*> toSend, bool again) {
    std::vector<services::ReviewComment> comments;
    for (const Finding* f : toSend) {
      const CommenterIssue& i = *f->issue;
      comments.push_back({i.File, i.LineNumber, body(i)});
    }
    auto r = services::GitHubCreateReview(client_, repoOwner(state_), repoName(state_), userToken(state_),
                                          pullNumber(state_), commit_, comments);
    if (r.err.ok()) {
      for (Finding* f : toSend) f->created = true;
      return {};
    }
    if (auto stop = stopPosting(r, failureLine(*toSend.front()->issue, r.err.text())); !stop.ok())
      return stop;
    // GitHub makes a review whole or not at all: sent one comment at a time, the comments it can place
    // are posted and each refused one gets its own answer.
    if (r.status == 422) return sendEach(toSend);
    if (r.maybeDone) {
      kit::log::Warnf(
          "a review of {} comment{} got no clear answer, so the review threads are listed again to see what "
          "landed{}: {}",
          toSend.size(), toSend.size() == 1 ? "" : "s", again ? "" : " and only the rest is sent again",
          r.err);
      auto listing = services::GitHubListReviewCommentThreads(client_, repoOwner(state_), repoName(state_),
                                                              userToken(state_), pullNumber(state_));
      if (!listing.ok()) return listing.error();
      const std::set<std::string> landed = ownCurrentThreadUIDs(*listing);
      std::vector<Finding*> rest;
      for (Finding* f : toSend) {
        if (landed.count(f->issue->UID)) {
          f->created = true;
        } else {
          rest.push_back(f);
        }
      }
      if (rest.empty()) return {};
      if (!again) return sendReview(std::move(rest), true);
      toSend = std::move(rest);
    }
    for (Finding* f : toSend) {
      f->failure = r.err.text();
      ++missed_.notPosted;
    }
    return {};
  }

  kit::base::Error sendEach(const std::vector<Finding*>& toSend) {
    for (Finding* f : toSend) {
      const CommenterIssue& i = *f->issue;
      auto r = services::GitHubCreatePRReviewComment(client_, repoOwner(state_), repoName(state_),
                                                     userToken(state_), pullNumber(state_), body(i), commit_,
                                                     i.File, i.LineNumber);
      if (r.err.ok()) {
        f->created = true;
        continue;
      }
      if (auto stop = stopPosting(r, failureLine(i, r.err.text())); !stop.ok()) return stop;
      f->failure = r.err.text();
      // A line outside the diff is no fault of the run: the finding lies where the pull request changes
      // nothing.
      f->warning = r.outsideDiff;
      if (!r.outsideDiff) ++missed_.notPosted;
    }
    return {};
  }

  static std::string body(const CommenterIssue& i) {
    return stringCommentBody(commentHeader(i.From, i.UID), i.Comment);
  }

  static std::string failureLine(const CommenterIssue& i, const std::string& why) {
    return fmt::format("Error while creating PR review comment for Issue Id {}: {}", i.UID, why);
  }

  static void log(const Finding& f) {
    const CommenterIssue& i = *f.issue;
    switch (f.kind) {
      case Finding::kNoUID:
        kit::log::Warnf("an issue with empty uid found from {}", i.From);
        return;
      case Finding::kNoFile:
        kit::log::Debugf("The file path of issue {}:{} is empty, skipping provide review comment", i.From,
                         i.UID);
        return;
      case Finding::kNoLine:
        kit::log::Debugf("The line number of issue {}:{} is empty, skipping provide review comment", i.From,
                         i.UID);
        return;
      case Finding::kOutside:
        kit::log::Warnf("{}", failureLine(i, kOutsideDiff));
        return;
      case Finding::kSend:
        break;
    }
    if (f.created) {
      kit::log::Infof("Created review comment for Issue Id {} on {}:L{}", i.UID, i.File, i.LineNumber);
    } else if (f.warning) {
      kit::log::Warnf("{}", failureLine(i, f.failure));
    } else {
      kit::log::Errorf("{}", failureLine(i, f.failure));
    }
  }

  services::Client& client_;
  const State& state_;
  const std::string& commit_;
  Shortfall& missed_;
  std::vector<Finding> batch_;
  std::size_t sending_ = 0;  // the findings of the batch to send
};

}  // namespace

kit::base::Error postReviews(services::Client& client, const State& state, const std::string& commit,
                             const std::vector<const CommenterIssue*>& issues, Shortfall& missed) {
  return ReviewPoster(client, state, commit, missed).post(issues);
}

}  // namespace quillmark
