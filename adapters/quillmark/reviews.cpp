// "string" issues posted as reviews, in batches, placed on the diff first.
#include "adapters/quillmark/reviews.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/post.h"
#include "adapters/quillmark/pull_diff.h"
#include "adapters/quillmark/reconcile.h"
#include "adapters/quillmark/table.h"
#include "log/log.h"

namespace quillmark {
namespace {

// Sorts the issues into findings to send and findings to leave out, sends the first kind in
// batches and notes on each finding what became of it. `post` fills the batch and calls `flush`
// when kMaxReviewComments sendable findings are in it and once more at the end. `flush` hands
// those to `sendReview`, which turns to `sendEach` or to a fresh listing of the threads when
// GitHub's answer leaves part of the work open. Because the outcome is kept in the finding,
// logging can wait until the batch is done and still follow the order of the issues.
constexpr const char* kOutsideDiff = "the issue was discovered outside the diff for this Pull Request";

// One "string" issue on its way, and what became of it.
struct Finding {
  enum Kind { kSend, kNoUID, kNoFile, kBadLine, kOffLines, kUntouched };
  const CommenterIssue* issue = nullptr;
  Kind kind = kSend;
  std::string path;      // the file as GitHub lists it
  bool unknown = false;  // a place only GitHub can judge
  bool created = false;
  bool refusedOutside = false;  // GitHub refused it for its place
  std::string failure;          // why sending it failed

  bool settled() const { return created || refusedOutside || !failure.empty(); }
};

// A line no file can have: GitHub numbers lines from 1, in 32 bits.
bool impossibleLine(std::int64_t line) { return line < 1 || line > std::numeric_limits<std::int32_t>::max(); }

class ReviewPoster {
 public:
  ReviewPoster(services::Client& client, PullWrites& writes, const State& state, bool listOutside,
               Account& account, PostedFindings& posted)
      : client_(client),
        writes_(writes),
        state_(state),
        listOutside_(listOutside),
        account_(account),
        posted_(posted) {}

  kit::base::Error post(const std::vector<const CommenterIssue*>& issues) {
    std::vector<Finding> findings(issues.size());
    std::optional<PullDiff> diff;
    for (std::size_t i = 0; i < issues.size(); ++i) {
      Finding& f = findings[i];
      const CommenterIssue& issue = *issues[i];
      f.issue = &issue;
      f.path = issue.File;
      if (issue.UID.empty()) {
        f.kind = Finding::kNoUID;
      } else if (issue.File.empty()) {
        f.kind = Finding::kNoFile;
      } else if (impossibleLine(issue.LineNumber)) {
        f.kind = Finding::kBadLine;
      } else {
        if (!diff) {
          auto files = services::GitHubListPullRequestFiles(client_, repoOwner(state_), repoName(state_),
                                                            userToken(state_), pullNumber(state_));
          if (!files.ok()) return files.error();
          diff.emplace(*files);
        }
        Place place = diff->Locate(issue.File, issue.LineNumber);
        f.path = place.path;
        f.unknown = place.placement == Placement::kUnknown;
        if (place.placement == Placement::kOffLines) f.kind = Finding::kOffLines;
        if (place.placement == Placement::kUntouched) f.kind = Finding::kUntouched;
      }
    }
    // The findings GitHub alone can place go in reviews of their own; every other finding keeps its place in
    // the log among those sent with it.
    Batch known, unknown;
    for (Finding& f : findings) {
      Batch& batch = f.kind == Finding::kSend && f.unknown ? unknown : known;
      batch.entries.push_back(&f);
      if (f.kind == Finding::kSend && ++batch.sending == kMaxReviewComments) flush(batch);
    }
    flush(known);
    flush(unknown);
    return {};
  }

 private:
  struct Batch {
    std::vector<Finding*> entries;
    std::size_t sending = 0;
  };

  // Sends the batch's findings as one review, then logs the batch in its order; findings not sent because
  // writing stopped have no line and are left for the next run.
  void flush(Batch& batch) {
    std::vector<Finding*> toSend;
    for (Finding* f : batch.entries) {
      if (f->kind == Finding::kSend) toSend.push_back(f);
    }
    if (!toSend.empty()) sendReview(toSend, false);
    for (Finding* f : batch.entries) settle(*f);
    batch = {};
  }

  void sendReview(std::vector<Finding*> toSend, bool again) {
    if (writes_.stopped()) return;
    std::vector<services::ReviewComment> comments;
    std::vector<std::string> places;
    for (const Finding* f : toSend) {
      comments.push_back(comment(*f));
      places.push_back(place(*f));
    }
    auto r =
        writes_.createReview(comments, fmt::format("post a review of {} comment{}: {}", comments.size(),
                                                   comments.size() == 1 ? "" : "s", fmt::join(places, ", ")));
    if (r.err.ok()) {
      for (Finding* f : toSend) f->created = true;
      posted_.reviews.insert(r.id);
      return;
    }
    if (writes_.stopsWriting(r, failureLine(*toSend.front()->issue, r.err.text()))) return;
    // GitHub makes a review whole or not at all, naming only its first fault: the halves are sent again, down
    // to single comments, so that what it can place is posted and each refused one gets its own answer. A
    // refusal of the commit (the head has not moved) is no comment's fault: halves would meet it again.
    if (r.status == 422 && !r.commitRefused) {
      if (toSend.size() == 1) return refused(*toSend[0], r);
      const auto half = toSend.begin() + static_cast<std::ptrdiff_t>(toSend.size() / 2);
      for (std::vector<Finding*> part :
           {std::vector<Finding*>(toSend.begin(), half), std::vector<Finding*>(half, toSend.end())}) {
        if (part.size() == 1) {
          sendOne(*part[0]);
        } else {
          sendReview(std::move(part), again);
        }
      }
      return;
    }
    if (r.maybeDone) {
      kit::log::Warnf(
          "a review of {} comment{} got no clear answer, so the review threads are listed again to see what "
          "landed{}: {}",
          toSend.size(), toSend.size() == 1 ? "" : "s", again ? "" : " and only the rest is sent again",
          r.err);
      auto listing = services::GitHubListReviewCommentThreads(client_, repoOwner(state_), repoName(state_),
                                                              userToken(state_), pullNumber(state_));
      if (listing.ok()) {
        const std::set<std::string> landed = ownCurrentThreadUIDs(*listing);
        std::vector<Finding*> rest;
        for (Finding* f : toSend) {
          if (landed.count(f->issue->UID)) {
            f->created = true;
          } else {
            rest.push_back(f);
          }
        }
        if (rest.empty()) return;
        if (!again) return sendReview(std::move(rest), true);
        toSend = std::move(rest);
      }
    }
    for (Finding* f : toSend) f->failure = r.err.text();
  }

  void sendOne(Finding& f) {
    if (writes_.stopped()) return;
    auto r = writes_.createReviewComment(comment(f), "post a review comment: " + place(f));
    if (r.err.ok()) {
      f.created = true;
      posted_.reviews.insert(r.id);
      return;
    }
    if (writes_.stopsWriting(r, failureLine(*f.issue, r.err.text()))) return;
    refused(f, r);
  }

  static void refused(Finding& f, const services::StatusResult& r) {
    // A place outside the diff is no fault of the run: the finding lies where the pull request changes
    // nothing.
    if (r.outsideDiff && !r.commitRefused) {
      f.refusedOutside = true;
    } else {
      f.failure = r.err.text();
    }
  }

  static services::ReviewComment comment(const Finding& f) {
    const CommenterIssue& i = *f.issue;
    return {f.path, i.LineNumber, stringCommentBody(commentHeader(i.From, i.UID), i.Comment)};
  }

  // "A at src/a.c:L3": the finding and where it goes.
  static std::string place(const Finding& f) {
    return fmt::format("{} at {}:L{}", f.issue->UID, f.path, f.issue->LineNumber);
  }

  static std::string failureLine(const CommenterIssue& i, const std::string& why) {
    return fmt::format("Error while creating PR review comment for Issue Id {}: {}", i.UID, why);
  }

  // Logs what became of the finding and counts it.
  void settle(Finding& f) {
    const CommenterIssue& i = *f.issue;
    switch (f.kind) {
      case Finding::kNoUID:
        ++account_.skipped;
        kit::log::Warnf("an issue with empty uid found from {}", i.From);
        return;
      case Finding::kNoFile:
        ++account_.skipped;
        kit::log::Warnf("The file path of issue {}:{} is empty, skipping provide review comment", i.From,
                        i.UID);
        return;
      case Finding::kBadLine:
        ++account_.skipped;
        if (i.LineNumber == 0) {
          kit::log::Warnf("The line number of issue {}:{} is empty, skipping provide review comment", i.From,
                          i.UID);
        } else {
          kit::log::Warnf(
              "The line number of issue {}:{} is {}, which no file has, skipping provide review comment",
              i.From, i.UID, i.LineNumber);
        }
        return;
      case Finding::kOffLines:
        return outside(f);
      case Finding::kUntouched:
        ++account_.outside;
        if (listOutside_) {
          kit::log::Debugf(
              "Issue Id {} on {}:L{} is outside the diff: the pull request does not change the file", i.UID,
              f.path, i.LineNumber);
        } else {
          kit::log::Warnf("{}", failureLine(i, kOutsideDiff));
        }
        return;
      case Finding::kSend:
        break;
    }
    if (f.created) {
      ++account_.posted;
      posted_.uids.insert(i.UID);
      writes_.done("Created review comment for Issue Id {} on {}:L{}", i.UID, f.path, i.LineNumber);
    } else if (f.refusedOutside) {
      outside(f);
    } else if (!f.failure.empty()) {
      ++account_.notPosted;
      kit::log::Errorf("{}", failureLine(i, f.failure));
    } else {
      ++account_.left.findings;
    }
  }

  // A finding on a file the pull request changes that no review comment can show.
  void outside(const Finding& f) {
    const CommenterIssue& i = *f.issue;
    ++account_.outside;
    if (!listOutside_) {
      kit::log::Warnf("{}", failureLine(i, kOutsideDiff));
      return;
    }
    posted_.outside.push_back({&i, f.path});
    kit::log::Infof("Listed Issue Id {} on {}:L{} in the comment of findings outside the diff", i.UID, f.path,
                    i.LineNumber);
  }

  services::Client& client_;
  PullWrites& writes_;
  const State& state_;
  bool listOutside_;
  Account& account_;
  PostedFindings& posted_;
};

}  // namespace

kit::base::Error postReviews(services::Client& client, PullWrites& writes, const State& state,
                             const std::vector<const CommenterIssue*>& issues, bool listOutside,
                             Account& account, PostedFindings& posted) {
  return ReviewPoster(client, writes, state, listOutside, account, posted).post(issues);
}

}  // namespace quillmark
