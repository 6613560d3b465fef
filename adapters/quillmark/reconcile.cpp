// Planning the reconciliation of review threads and table comments posted by earlier runs.
#include "adapters/quillmark/reconcile.h"

#include <fmt/format.h>

#include <algorithm>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/outside_table.h"
#include "adapters/quillmark/pull_diff.h"
#include "adapters/quillmark/table.h"
#include "base/quote.h"
#include "base/text.h"
#include "log/log.h"

namespace quillmark {
namespace {

constexpr std::string_view kBot = "[bot]";

bool endsInBot(std::string_view login) {
  return login.size() > kBot.size() && login.substr(login.size() - kBot.size()) == kBot;
}

std::string_view withoutBot(std::string_view login) {
  if (endsInBot(login)) login.remove_suffix(kBot.size());
  return login;
}

// The header of a thread's first comment or of a conversation comment that is Quillmark's own and this run's:
// the body begins with the whole header, its author is the token's user, and its reporter is one the run
// speaks for (the table of findings outside the diff names its reporters in its uid instead).
std::optional<CommentHeaderFields> ownHeader(const std::string& body,
                                             const std::optional<services::GithubActor>& author,
                                             const Author& user, const IssueSet& issues) {
  if (!isAuthor(author, user)) return std::nullopt;
  auto header = parseUIDAndFrom(body);
  if (!header || isOutsideTableUID(header->uid) || issues.speaksFor(header->from)) return header;
  return std::nullopt;
}

// One of Quillmark's open threads, with its header.
struct OwnThread {
  const services::GithubReviewCommentThread* thread;
  CommentHeaderFields header;

  std::int64_t firstId() const { return thread->Comments.Nodes[0].DatabaseId; }
  std::int64_t reviewId() const {
    const auto& review = thread->Comments.Nodes[0].PullRequestReview;
    return review ? review->DatabaseId : 0;
  }
  std::string place() const {
    return fmt::format("{}:L{}", thread->Path, thread->Line.value_or(thread->StartLine));
  }
};

// The open threads of the listing that are this run's, current ones by uid (oldest first, by their first
// comment's id) and outdated ones apart, each in the order of the listing.
struct ThreadGroups {
  std::vector<std::string> uids;  // in the order of first appearance
  std::map<std::string, std::vector<OwnThread>> current;
  std::vector<OwnThread> outdated;
};

ThreadGroups groupThreads(const services::ReviewThreadListing& listing, const Author& user,
                          const IssueSet& issues) {
  ThreadGroups g;
  for (const auto& thread : listing.Threads) {
    if (thread.Comments.Nodes.empty() || thread.IsResolved) continue;
    const auto& first = thread.Comments.Nodes[0];
    auto header = ownHeader(first.Body, first.Author, user, issues);
    if (!header) continue;
    if (thread.IsOutdated) {
      g.outdated.push_back({&thread, *header});
      continue;
    }
    auto& group = g.current[header->uid];
    if (group.empty()) g.uids.push_back(header->uid);
    group.push_back({&thread, *header});
  }
  for (auto& [uid, group] : g.current) {
    std::stable_sort(group.begin(), group.end(),
                     [](const OwnThread& a, const OwnThread& b) { return a.firstId() < b.firstId(); });
  }
  return g;
}

Removal threadRemoval(Removal::Why why, const OwnThread& t) {
  Removal r;
  r.why = why;
  r.uid = t.header.uid;
  r.thread = true;
  r.threadId = t.thread->ID;
  r.commentId = t.firstId();
  r.replied = t.thread->Comments.TotalCount > 1;
  r.place = t.place();
  return r;
}

Removal commentRemoval(const std::string& uid, std::int64_t id) {
  Removal r;
  r.uid = uid;
  r.commentId = id;
  return r;
}

// Whether a current thread still shows the finding: on the file it names, and on its line.
bool showsFinding(const OwnThread& t, const CommenterIssue& issue) {
  return namesFile(issue.File, t.thread->Path) && (!t.thread->Line || *t.thread->Line == issue.LineNumber);
}

// The conversation comments of the listing that are this run's, by uid, oldest first (by id), with the
// comments of this run's table of findings outside the diff apart. Others' tables of findings outside the
// diff (of runs that speak for other reporters) are left out.
struct CommentGroups {
  std::vector<std::string> uids;
  std::map<std::string, std::vector<const services::GithubIssueComment*>> tables;
  std::map<std::string, CommentHeaderFields> headers;
  std::vector<const services::GithubIssueComment*> outside;
};

CommentGroups groupComments(const std::vector<services::GithubIssueComment>& comments, const Author& user,
                            const IssueSet& issues, const std::string& outsideUID) {
  CommentGroups g;
  for (const auto& comment : comments) {
    auto header = ownHeader(comment.Body, comment.User, user, issues);
    if (!header) continue;
    if (isOutsideTableUID(header->uid)) {
      if (header->uid == outsideUID) g.outside.push_back(&comment);
      continue;
    }
    auto& group = g.tables[header->uid];
    if (group.empty()) {
      g.uids.push_back(header->uid);
      g.headers[header->uid] = *header;
    }
    group.push_back(&comment);
  }
  auto byId = [](const services::GithubIssueComment* a, const services::GithubIssueComment* b) {
    return a->ID < b->ID;
  };
  for (auto& [uid, group] : g.tables) std::stable_sort(group.begin(), group.end(), byId);
  std::stable_sort(g.outside.begin(), g.outside.end(), byId);
  return g;
}

// Reconciles the oldest table comment of a uid with its issue (none when the issue is gone): the update when
// its body changes.
std::optional<TableUpdate> reconcileTable(const services::GithubIssueComment& comment,
                                          const CommentHeaderFields& header, const CommenterIssue* matched) {
  const std::string& uid = header.uid;
  // An issue reported without rows means the scanner found nothing: every row is resolved, as when the issue
  // is gone.
  const kit::base::List<Record>* reported =
      matched && matched->CommentTable && !matched->CommentTable->Records.empty()
          ? &matched->CommentTable->Records
          : nullptr;
  if (reported && !isIssueTableValid(*matched)) return std::nullopt;
  auto posted = parseTableFromComment(comment.Body);
  if (!posted) {
    kit::log::Errorf("cannot find table in the comment of {}({})", uid, comment.ID);
    return std::nullopt;
  }
  if (reported && posted->Heads.size() != matched->CommentTable->Heads.size()) {
    kit::log::Warnf("issue comment heads from {} are not matched", uid);
    return std::nullopt;
  }
  // Rows are matched by the identity they have once posted, so an unchanged row never looks new.
  reconcileRows(*posted, reported);
  std::string body = tableCommentBody(commentHeader(header.from, uid), *posted);
  if (body == comment.Body) {
    kit::log::Debugf("issue comment {} unchanged", uid);
    return std::nullopt;
  }
  return TableUpdate{uid, comment.ID, std::move(body)};
}

}  // namespace

kit::base::Result<IssueSet> sortIssues(const State& state, Account& account) {
  const auto& issues = state.Commenter.Issues;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const auto& issue = issues[i];
    if (issue.CommentType != "table" && issue.CommentType != "string") {
      return kit::base::Errorf(
          kit::base::ErrorCode::kInvalid,
          "Unknown comment type {} from {}: commenter.issues[{}].commentType (uid {}) must "
          "be \"string\" or \"table\"",
          issue.CommentType, issue.From, i, kit::base::Quote(issue.UID));
    }
  }
  IssueSet set;
  for (const auto& r : state.Commenter.Reporters) set.reporters.insert(r);
  std::set<std::pair<std::string, std::string>> warned;  // (type, uid) named in a warning already
  for (const auto& issue : issues) {
    if (issue.UID.empty()) continue;  // posting warns about it
    if (!fitsCommentHeader(issue.UID, issue.From)) {
      kit::log::Warnf(
          "the issue {} from {} cannot be written into a comment header (a line break, \"<!--\" or \"-->\" "
          "in its uid or reporter), skipping it",
          kit::base::Quote(issue.UID), kit::base::Quote(issue.From));
      ++account.skipped;
      continue;
    }
    if (!set.speaksFor(issue.From)) {
      kit::log::Warnf(
          "the issue {} from {} is not from one of the reporters of commenter.reporters, skipping it",
          kit::base::Quote(issue.UID), kit::base::Quote(issue.From));
      ++account.skipped;
      continue;
    }
    IssuesByUID& byUID = issue.CommentType == "table" ? set.tables : set.strings;
    if (byUID.emplace(issue.UID, &issue).second) continue;
    ++account.skipped;
    if (warned.emplace(issue.CommentType, issue.UID).second) {
      kit::log::Warnf("more than one \"{}\" issue has the uid {}: the first is kept, the others are skipped",
                      issue.CommentType, issue.UID);
    }
  }
  return set;
}

Author tokenUser(const services::ReviewThreadListing& listing) {
  // GraphQL types the viewer as a User whatever it is; a bot is told by its login.
  if (endsInBot(listing.Viewer)) return {std::string(withoutBot(listing.Viewer)), "Bot"};
  return {listing.Viewer, listing.ViewerTypename.empty() ? "User" : listing.ViewerTypename};
}

bool isAuthor(const std::optional<services::GithubActor>& actor, const Author& user) {
  if (!actor) return false;
  std::string_view login = withoutBot(actor->Login);
  std::string kind = !actor->Type.empty()       ? actor->Type
                     : !actor->Typename.empty() ? actor->Typename
                     : endsInBot(actor->Login)  ? "Bot"
                                                : "User";
  return !login.empty() && kit::base::equalFoldASCII(login, user.login) && kind == user.kind;
}

std::set<std::string> ownCurrentThreadUIDs(const services::ReviewThreadListing& listing) {
  const Author user = tokenUser(listing);
  std::set<std::string> uids;
  for (const auto& thread : listing.Threads) {
    if (thread.Comments.Nodes.empty() || thread.IsResolved || thread.IsOutdated) continue;
    const auto& first = thread.Comments.Nodes[0];
    if (!isAuthor(first.Author, user)) continue;
    if (auto header = parseUIDAndFrom(first.Body)) uids.insert(header->uid);
  }
  return uids;
}

void reconcileRows(CommentTable& posted, const kit::base::List<Record>* reported) {
  std::map<std::string, int> open;  // the reported rows not matched yet, by posted identity, with their count
  std::vector<std::string> ids;
  if (reported) {
    for (const auto& r : *reported) ++open[ids.emplace_back(postedColumnsID(r))];
  }
  for (auto& r : posted.Records) {
    auto it = open.find(r.ColumnsID());
    r.resolved = it == open.end() || it->second == 0;
    if (!r.resolved) --it->second;
  }
  for (std::size_t i = 0; reported && i < reported->size(); ++i) {
    int& left = open[ids[i]];
    if (left == 0) continue;
    --left;
    Record added = (*reported)[i];
    added.resolved = false;
    posted.Records.push_back(std::move(added));
  }
}

kit::base::Result<Plan> reconcile(services::Client& client, const State& state, const IssueSet& issues,
                                  const std::string& outsideUID) {
  auto listing = services::GitHubListReviewCommentThreads(client, repoOwner(state), repoName(state),
                                                          userToken(state), pullNumber(state));
  if (!listing.ok()) return listing.error();
  auto comments = services::GitHubListIssueComments(client, repoOwner(state), repoName(state),
                                                    userToken(state), pullNumber(state));
  if (!comments.ok()) return comments.error();

  Plan plan;
  plan.user = tokenUser(*listing);
  IssuesByUID strings = issues.strings, tables = issues.tables;

  // Threads: an outdated one is resolved (its finding, when still reported, is posted again on the head); of
  // the current ones of a uid the oldest is kept and the others removed; the kept one stays while its finding
  // is reported at its place, is removed when the finding moved, and is resolved when the finding is gone.
  ThreadGroups threads = groupThreads(*listing, plan.user, issues);
  std::vector<const OwnThread*> stale;  // resolved, in the order of the listing
  // Of outdated threads of one uid (two runs at once on an older head) the first is resolved and the others
  // removed as duplicates.
  std::set<std::string> outdatedUIDs;
  for (const auto& t : threads.outdated) {
    if (outdatedUIDs.insert(t.header.uid).second) {
      stale.push_back(&t);
    } else {
      plan.removals.push_back(threadRemoval(Removal::kDuplicate, t));
    }
  }
  for (const auto& uid : threads.uids) {
    const auto& group = threads.current[uid];
    for (std::size_t i = 1; i < group.size(); ++i)
      plan.removals.push_back(threadRemoval(Removal::kDuplicate, group[i]));
    const OwnThread& kept = group[0];
    auto it = strings.find(uid);
    if (it == strings.end()) {
      stale.push_back(&kept);
    } else if (showsFinding(kept, *it->second)) {
      strings.erase(it);
    } else {
      Removal moved = threadRemoval(Removal::kMoved, kept);
      moved.movedTo = fmt::format("{}:L{}", it->second->File, it->second->LineNumber);
      plan.removals.push_back(std::move(moved));
    }
  }

  std::sort(stale.begin(), stale.end(),
            [](const OwnThread* a, const OwnThread* b) { return a->thread < b->thread; });
  for (const OwnThread* t : stale) plan.resolves.push_back({t->thread->ID, t->header.uid});

  // Table comments: of the comments of a uid the oldest is reconciled with its issue and the others removed.
  CommentGroups groups = groupComments(*comments, plan.user, issues, outsideUID);
  for (const auto& uid : groups.uids) {
    const auto& group = groups.tables[uid];
    for (std::size_t i = 1; i < group.size(); ++i) plan.removals.push_back(commentRemoval(uid, group[i]->ID));
    const CommenterIssue* matched = nullptr;
    if (auto it = tables.find(uid); it != tables.end()) {
      matched = it->second;
      tables.erase(it);
    }
    if (auto update = reconcileTable(*group[0], groups.headers[uid], matched))
      plan.updates.push_back(*update);
  }
  for (std::size_t i = 0; i < groups.outside.size(); ++i) {
    const auto& c = *groups.outside[i];
    if (i > 0) {
      plan.removals.push_back(commentRemoval(outsideUID, c.ID));
      continue;
    }
    PostedTable posted{c.ID, c.Body, {}, false};
    if (auto t = parseTableFromComment(c.Body)) {
      posted.table = std::move(*t);
      posted.hasTable = true;
    }
    plan.outside = std::move(posted);
  }

  for (const auto& issue : state.Commenter.Issues) {
    const bool table = issue.CommentType == "table";
    const IssuesByUID& left = table ? tables : strings;
    auto it = left.find(issue.UID);
    if (issue.UID.empty() || (it != left.end() && it->second == &issue))
      (table ? plan.tables : plan.strings).push_back(&issue);
  }
  return plan;
}

kit::base::Result<std::vector<Removal>> duplicatesOf(services::Client& client, const State& state,
                                                     const IssueSet& issues, const Author& user,
                                                     const Made& made) {
  std::vector<Removal> removals;
  if (!made.threadUIDs.empty()) {
    auto listing = services::GitHubListReviewCommentThreads(client, repoOwner(state), repoName(state),
                                                            userToken(state), pullNumber(state));
    if (!listing.ok()) return listing.error();
    ThreadGroups threads = groupThreads(*listing, user, issues);
    for (const auto& uid : threads.uids) {
      if (made.threadUIDs.count(uid) == 0) continue;
      const auto& group = threads.current[uid];
      for (std::size_t i = 1; i < group.size(); ++i) {
        if (made.reviews.count(group[i].reviewId()))
          removals.push_back(threadRemoval(Removal::kDuplicate, group[i]));
      }
    }
  }
  if (!made.commentUIDs.empty()) {
    auto comments = services::GitHubListIssueComments(client, repoOwner(state), repoName(state),
                                                      userToken(state), pullNumber(state));
    if (!comments.ok()) return comments.error();
    // The uid of the table of findings outside the diff, when it is one of them, names its group.
    std::string outsideUID;
    for (const auto& uid : made.commentUIDs) {
      if (isOutsideTableUID(uid)) outsideUID = uid;
    }
    CommentGroups groups = groupComments(*comments, user, issues, outsideUID);
    auto later = [&](const std::string& uid, const std::vector<const services::GithubIssueComment*>& group) {
      for (std::size_t i = 1; i < group.size(); ++i) {
        if (made.comments.count(group[i]->ID)) removals.push_back(commentRemoval(uid, group[i]->ID));
      }
    };
    for (const auto& uid : groups.uids) {
      if (made.commentUIDs.count(uid)) later(uid, groups.tables[uid]);
    }
    later(outsideUID, groups.outside);
  }
  return removals;
}

}  // namespace quillmark
