// Posting new comments, and carrying out the rest of the reconciliation's plan.
#include "adapters/quillmark/post.h"

#include <fmt/format.h>

#include <vector>

#include "adapters/quillmark/account.h"
#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/outside_table.h"
#include "adapters/quillmark/reconcile.h"
#include "adapters/quillmark/reviews.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/values.h"
#include "adapters/quillmark/writes.h"
#include "base/quote.h"
#include "base/text.h"
#include "log/log.h"

namespace quillmark {
namespace {

// Whether the commit the findings were found on is the pull request's head: the same hexadecimal name in
// any case, or a prefix of it of at least 7 digits, as commits are often named.
bool isCommit(const std::string& scanned, const std::string& head) {
  if (scanned.size() < 7 || scanned.size() > head.size()) return false;
  return kit::base::equalFoldASCII(scanned, std::string_view(head).substr(0, scanned.size()));
}

// What to check when the pull request cannot be looked up: the keys that name it (GitHub answers 404 too
// when the token may not read the repository), or the API URL when no connection could be made there.
std::string lookupHint(const services::PullRequestResult& pr) {
  switch (pr.err.code()) {
    case kit::base::ErrorCode::kNotFound:
      return " (check github.api.url, github.repository.owner.name, github.repository.name and "
             "github.repository.pull.number, and that the token may read the repository)";
    case kit::base::ErrorCode::kUnavailable:
      return pr.status == 0 ? " (check github.api.url)" : "";
    default:
      return "";
  }
}

// Carries out a plan, writing new findings first and stale threads' resolves last.
class PlanWriter {
 public:
  PlanWriter(services::Client& client, PullWrites& writes, const State& state, const IssueSet& issues,
             Account& account)
      : client_(client), writes_(writes), state_(state), issues_(issues), account_(account) {}

  kit::base::Error run(const Plan& plan, bool listOutside, const std::string& outsideUID) {
    PostedFindings posted;
    if (auto err = postReviews(client_, writes_, state_, plan.strings, listOutside, account_, posted);
        !err.ok())
      return err;
    postTables(plan.tables);
    for (const auto& u : plan.updates)
      update("issue comment " + u.uid, "the table comment of " + u.uid, u.id, u.body);
    if (listOutside) writeOutside(plan.outside, posted.outside, outsideUID);
    remove(plan.removals);
    resolve(plan.resolves);
    // Two runs at once both post what neither saw: the later ones of each uid the run wrote are taken away,
    // so that the pull request settles on one comment per uid.
    made_.threadUIDs = posted.uids;
    made_.reviews = posted.reviews;
    // A dry run made nothing whose copies could be looked for.
    if (writes_.stopped() || writes_.dryRun() || (made_.threadUIDs.empty() && made_.commentUIDs.empty()))
      return {};
    auto duplicates = duplicatesOf(client_, state_, issues_, plan.user, made_);
    if (!duplicates.ok()) return duplicates.error();
    remove(*duplicates);
    return {};
  }

 private:
  // A table comment for each new "table" issue, in order.
  void postTables(const std::vector<const CommenterIssue*>& issues) {
    for (const CommenterIssue* issue : issues) {
      if (issue->UID.empty()) {
        ++account_.skipped;
        kit::log::Warnf("an issue with empty uid found from {}", issue->From);
        continue;
      }
      if (!isIssueTableValid(*issue)) {
        ++account_.skipped;
        continue;
      }
      if (writes_.stopped()) {
        ++account_.left.tables;
        continue;
      }
      auto r = writes_.createIssueComment(
          tableCommentBody(commentHeader(issue->From, issue->UID), *issue->CommentTable),
          "post the table comment of " + issue->UID);
      if (r.err.ok()) {
        ++account_.posted;
        made_.commentUIDs.insert(issue->UID);
        made_.comments.insert(r.id);
        writes_.done("Created issue comment table for Issues Id {}", issue->UID);
        continue;
      }
      std::string what =
          fmt::format("Error while creating issue comment for for Issue Id {}: {}", issue->UID, r.err);
      if (writes_.stopsWriting(r, what)) {
        ++account_.left.tables;
        continue;
      }
      ++account_.notPosted;
      kit::log::Errorf("{}", what);
    }
  }

  // Rewrites a table comment, which the log names as `what` and a dry run as `comment`; a failure other than
  // its deletion meanwhile ends the run.
  void update(const std::string& what, const std::string& comment, std::int64_t id, const std::string& body) {
    if (writes_.stopped()) {
      ++account_.left.updates;
      return;
    }
    auto r = writes_.updateIssueComment(id, body, "update " + comment);
    if (r.err.ok()) {
      ++account_.tablesUpdated;
      writes_.done("updated {}", what);
      return;
    }
    if (services::isGone(r)) {
      kit::log::Warnf("update {}({}) skipped, deleted meanwhile: {}", what, id, r.err);
      return;
    }
    ++account_.left.updates;
    writes_.stop(kit::base::Error::WithCause(fmt::format("update {}({}) error: {}{}", what, id, r.err,
                                                         services::isRefused(r) ? kWriteRefusedHint : ""),
                                             r.err));
  }

  // The table of findings outside the diff: made when there are some, else rewritten with its rows marked.
  void writeOutside(const std::optional<PostedTable>& existing, const std::vector<OutsideFinding>& findings,
                    const std::string& uid) {
    CommentTable now = outsideTable(findings);
    if (!existing) {
      if (findings.empty()) return;
      if (writes_.stopped()) {
        ++account_.left.tables;
        return;
      }
      auto r = writes_.createIssueComment(outsideTableBody(uid, now),
                                          "post the comment of findings outside the diff");
      if (r.err.ok()) {
        ++account_.tablesUpdated;
        made_.commentUIDs.insert(uid);
        made_.comments.insert(r.id);
        writes_.done("Created the comment of findings outside the diff");
        return;
      }
      std::string what =
          fmt::format("Error while creating the comment of findings outside the diff: {}", r.err);
      if (writes_.stopsWriting(r, what)) {
        ++account_.left.tables;
        return;
      }
      ++account_.notPosted;
      kit::log::Errorf("{}", what);
      return;
    }
    CommentTable table = now;
    if (existing->hasTable && existing->table.Heads.size() == now.Heads.size()) {
      table = existing->table;
      reconcileRows(table, now.Records.empty() ? nullptr : &now.Records);
    }
    std::string body = outsideTableBody(uid, table);
    if (body == existing->body) {
      kit::log::Debugf("the comment of findings outside the diff is unchanged");
      return;
    }
    update("the comment of findings outside the diff", "the comment of findings outside the diff",
           existing->id, body);
  }

  // Takes duplicate and moved comments away: deleted, or, for a thread someone replied in, resolved.
  void remove(const std::vector<Removal>& removals) {
    for (const Removal& rm : removals) {
      if (writes_.stopped()) {
        ++account_.left.removals;
        continue;
      }
      const bool resolveIt = rm.thread && (rm.replied || rm.commentId == 0);
      services::StatusResult r;
      if (resolveIt) {
        auto results = writes_.resolveThreads({rm.threadId}, removing(rm, true));
        r = !results.whole.err.ok() || results.each.empty() ? results.whole : results.each[0];
      } else if (rm.thread) {
        r = writes_.deleteReviewComment(rm.commentId, removing(rm, false));
      } else {
        r = writes_.deleteIssueComment(rm.commentId, removing(rm, false));
      }
      const std::string what = rm.thread ? fmt::format("review comment {} (thread {})", rm.uid, rm.threadId)
                                         : fmt::format("issue comment {}({})", rm.uid, rm.commentId);
      if (r.err.ok()) {
        removed(rm, resolveIt);
        continue;
      }
      if (services::isGone(r)) {
        kit::log::Debugf("remove {}: removed meanwhile", what);
        continue;
      }
      const std::string line = fmt::format("remove {} error: {}", what, r.err);
      if (writes_.stopsWriting(r, line)) {
        ++account_.left.removals;
        continue;
      }
      ++account_.notRemoved;
      kit::log::Errorf("{}", line);
    }
  }

  // A removal as a dry run names it: deleting the comment, or resolving the thread (`resolves`).
  static std::string removing(const Removal& rm, bool resolves) {
    if (rm.why == Removal::kMoved) {
      if (resolves) {
        return fmt::format(
            "resolve the thread of review comment {} at {}, as someone replied in it: the finding moved to "
            "{}",
            rm.uid, rm.place, rm.movedTo);
      }
      return fmt::format("delete review comment {} at {}: the finding moved to {}", rm.uid, rm.place,
                         rm.movedTo);
    }
    if (!rm.thread) return fmt::format("delete a duplicate issue comment {}({})", rm.uid, rm.commentId);
    if (resolves) {
      return fmt::format("resolve the thread {} of a duplicate review comment {}, as someone replied in it",
                         rm.threadId, rm.uid);
    }
    return fmt::format("delete a duplicate review comment {} (thread {})", rm.uid, rm.threadId);
  }

  void removed(const Removal& rm, bool resolved) {
    if (rm.why == Removal::kMoved) {
      if (resolved) {
        writes_.done(
            "closed review comment {} at {} by resolving its thread, as someone replied in it: the finding "
            "moved to {}",
            rm.uid, rm.place, rm.movedTo);
      } else {
        writes_.done("removed review comment {} at {}: the finding moved to {}", rm.uid, rm.place,
                     rm.movedTo);
      }
      return;
    }
    ++account_.duplicatesRemoved;
    if (!rm.thread) {
      writes_.done("removed a duplicate issue comment {}({})", rm.uid, rm.commentId);
    } else if (resolved) {
      writes_.done(
          "removed a duplicate review comment {} by resolving its thread {}, as someone replied in it",
          rm.uid, rm.threadId);
    } else {
      writes_.done("removed a duplicate review comment {} (thread {})", rm.uid, rm.threadId);
    }
  }

  // Resolves the stale threads, several to a request. A rate limit stops writing; a refusal stops resolving.
  void resolve(const std::vector<ThreadToResolve>& threads) {
    bool refused = false;  // GitHub refused a resolve: the token may not resolve, so no other is tried
    for (std::size_t from = 0; from < threads.size(); from += services::kMaxResolvesPerRequest) {
      const std::size_t to = std::min(threads.size(), from + services::kMaxResolvesPerRequest);
      if (refused) {
        account_.notResolved += static_cast<int>(to - from);
        continue;
      }
      if (writes_.stopped()) {
        account_.left.resolves += static_cast<int>(to - from);
        continue;
      }
      std::vector<std::string> ids, uids;
      for (std::size_t i = from; i < to; ++i) {
        ids.push_back(threads[i].id);
        uids.push_back(threads[i].uid);
      }
      auto r = writes_.resolveThreads(
          ids, fmt::format("resolve the thread{} of {}", ids.size() == 1 ? "" : "s", fmt::join(uids, ", ")));
      for (std::size_t i = from; i < to; ++i) {
        const services::StatusResult& each = r.whole.err.ok() ? r.each[i - from] : r.whole;
        const ThreadToResolve& t = threads[i];
        if (services::isRateLimited(each.err)) {
          writes_.stop(kit::base::Error::WithCause(
              fmt::format("resolve review comment {} error: {}", t.id, each.err), each.err));
          account_.left.resolves += static_cast<int>(to - i);
          break;
        }
        if (each.err.ok()) {
          ++account_.resolved;
          writes_.done("resolved review comment {}", t.uid);
        } else if (services::isGone(each)) {
          kit::log::Warnf("resolve review comment {} skipped, deleted meanwhile: {}", t.id, each.err);
        } else if (refused) {
          ++account_.notResolved;
        } else {
          ++account_.notResolved;
          refused = services::isRefused(each);
          kit::log::Errorf("resolve review comment {} error: {}{}", t.id, each.err,
                           refused ? kResolveRefusedHint : "");
        }
      }
    }
  }

  services::Client& client_;
  PullWrites& writes_;
  const State& state_;
  const IssueSet& issues_;
  Account& account_;
  Made made_;  // what the run made
};

}  // namespace

kit::base::Error createGithubReviewComments(services::Client& client, const State& state, bool dryRun) {
  const auto& owner = repoOwner(state);
  const auto& repo = repoName(state);
  const auto& token = userToken(state);
  const std::int64_t number = pullNumber(state);

  auto pr = services::GitHubGetPullRequest(client, owner, repo, token, number);
  if (!pr.err.ok()) {
    // A rate-limit answer says nothing about the token: it is reported as it is. A refusal is told as what
    // the token likely lacks, in front of the call's error, which stays its cause (and gives its code).
    const kit::base::ErrorCode code = pr.err.code();
    if (code == kit::base::ErrorCode::kAuthentication)
      return kit::base::Error::Wrap(authenticationFailErr.text(), pr.err);
    if (code == kit::base::ErrorCode::kPermission)
      return kit::base::Error::Wrap(authorizationFailErr.text(), pr.err);
    return kit::base::Error::WithCause(fmt::format("Get Pull Request '{}' of '{}/{}' error: {}{}", number,
                                                   owner, repo, pr.err, lookupHint(pr)),
                                       pr.err);
  }
  const std::string head = pr.pr->Head.SHA;
  Account account;
  const std::string& scanned = state.Github.Repository.Pull.Head.SHA;
  if (!scanned.empty() && !isCommit(scanned, head)) {
    kit::log::Infof(
        "the pull request has moved on from commit {} to {}: nothing is changed on it, as the findings are "
        "for "
        "the commit before; the run for {} comments on it",
        scanned, head, head);
    kit::log::Infof("{}", account.summary());
    return {};
  }

  auto issues = sortIssues(state, account);
  if (!issues.ok()) return issues.error();
  const std::string& mode = state.Commenter.OutsideDiff;
  if (!mode.empty() && mode != "log" && mode != "table") {
    kit::log::Warnf(
        "commenter.outsideDiff is {}, neither \"log\" nor \"table\": findings outside the diff are listed in "
        "a "
        "table comment",
        kit::base::Quote(mode));
  }
  const std::string outsideUID = outsideTableUID(state.Commenter.Reporters);
  PullWrites writes(client, state, head, dryRun);
  kit::base::Error err;
  if (auto plan = reconcile(client, state, *issues, outsideUID); !plan.ok()) {
    err = plan.error();
  } else {
    err = PlanWriter(client, writes, state, *issues, account).run(*plan, mode != "log", outsideUID);
  }
  kit::log::Infof("{}", account.summary());
  if (!err.ok()) return err;
  if (!writes.stopError().ok()) return writes.stopError();
  return account.incomplete();
}

}  // namespace quillmark
