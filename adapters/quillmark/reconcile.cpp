// Reconciliation of review threads and table comments posted by earlier runs.
#include "adapters/quillmark/reconcile.h"

#include <set>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/values.h"
#include "base/quote.h"
#include "base/text.h"
#include "log/log.h"

namespace quillmark {
namespace {

// GitHub's REST API names an app's user "name[bot]" and its GraphQL API "name"; dropping the
// suffix lets the two compare equal. A login that is nothing but the suffix is kept, so the result
// is empty only for an empty login.
std::string_view withoutBot(std::string_view login) {
  constexpr std::string_view kBot = "[bot]";
  if (login.size() > kBot.size() && login.substr(login.size() - kBot.size()) == kBot) {
    login.remove_suffix(kBot.size());
  }
  return login;
}

// The header of a thread's first comment or of a conversation comment, when it is Quillmark's own: the body
// begins with the whole header and its author is the token's user.
std::optional<CommentHeaderFields> ownHeader(const std::string& body,
                                             const std::optional<services::GithubActor>& author,
                                             const std::string& login) {
  // A comment without an author, or one by somebody else that repeats the header, is not
  // Quillmark's own and is left untouched.
  if (!author || !sameLogin(author->Login, login)) return std::nullopt;
  return parseUIDAndFrom(body);
}

// The rows of an issue still to be matched, by their posted identity, each with how often it is reported.
using RowCounts = std::map<std::string, int>;

// Marks every posted row resolved unless the issue still reports it (each reported row matches one posted
// row), then appends the issue's rows not matched, in the issue's order.
void reconcileRows(CommentTable& posted, const kit::base::List<Record>* reported) {
  // With rows A and B posted and A, A and C reported, the counts start as A:2 and C:1. The posted
  // A uses up one A and stays open, B is marked resolved, and then the second A and C are
  // appended. Without a reported list the counts stay empty, so every posted row is marked
  // resolved.
  RowCounts open;
  std::vector<std::string> ids;
  if (reported) {
    for (const auto& r : *reported) ++open[ids.emplace_back(postedColumnsID(r))];
  }
  for (auto& r : posted.Records) {
    auto it = open.find(r.ColumnsID());
    // Set in both directions: a row resolved by an earlier run opens again when the issue reports
    // it once more.
    r.resolved = it == open.end() || it->second == 0;
    if (!r.resolved) --it->second;
  }
  for (std::size_t i = 0; reported && i < reported->size(); ++i) {
    // The first loop entered every id, so this finds an existing count; taking it by reference
    // lets equal rows later in the list see it go down.
    int& left = open[ids[i]];
    if (left == 0) continue;
    --left;
    // A copy, since the reported rows belong to the caller's state and must not change.
    Record added = (*reported)[i];
    added.resolved = false;
    posted.Records.push_back(std::move(added));
  }
}

}  // namespace

// An empty login matches nothing, not even another empty one, so when the token's user is unknown
// no comment counts as Quillmark's own. "Quill[bot]" and "quill" match.
bool sameLogin(std::string_view a, std::string_view b) {
  a = withoutBot(a);
  b = withoutBot(b);
  return !a.empty() && kit::base::equalFoldASCII(a, b);
}

// Applies the same conditions under which resolveGithubReviewThreads lets a thread stand for its
// issue (own, open and not outdated), but changes nothing. The two have to stay in step. Only a
// thread's first comment is looked at, so replies do not matter.
std::set<std::string> ownCurrentThreadUIDs(const services::ReviewThreadListing& listing) {
  std::set<std::string> uids;
  for (const auto& thread : listing.Threads) {
    if (thread.Comments.Nodes.empty() || thread.IsResolved || thread.IsOutdated) continue;
    const auto& first = thread.Comments.Nodes[0];
    if (auto header = ownHeader(first.Body, first.Author, listing.Viewer)) uids.insert(header->uid);
  }
  return uids;
}

// Sorts the issues into two maps by uid, lets the two functions below erase those that an earlier
// comment already covers, and gives back what is left, to be posted.
kit::base::Result<std::vector<CommenterIssue>> resolveGithubReviewComments(services::Client& client,
                                                                           const State& state,
                                                                           Shortfall& missed) {
  const auto& issues = state.Commenter.Issues;
  // All types are checked before the first request, so an unknown one ends the run with nothing
  // changed on GitHub.
  for (const auto& issue : issues) {
    if (issue.CommentType != "table" && issue.CommentType != "string") {
      return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "Unknown comment type {} from {}",
                               issue.CommentType, issue.From);
    }
  }
  // One map for each type, so a table and a finding with the same uid do not displace each other.
  // The values point into the state's issues, which must stay in place until the end of this
  // function.
  IssuesByUID issuesByUID, tableIssues;
  std::set<std::pair<std::string, std::string>> warned;  // (type, uid) named in a warning already
  for (const auto& issue : issues) {
    if (issue.UID.empty()) continue;  // posting warns about it
    // A skipped issue enters neither map, so it is missing from the result and is not posted
    // either.
    if (!fitsCommentHeader(issue.UID, issue.From)) {
      kit::log::Warnf(
          "the issue {} from {} cannot be written into a comment header (a line break, \"<!--\" or \"-->\" "
          "in "
          "its uid or reporter), skipping it",
          kit::base::Quote(issue.UID), kit::base::Quote(issue.From));
      continue;
    }
    IssuesByUID& byUID = issue.CommentType == "table" ? tableIssues : issuesByUID;
    // `emplace` leaves the first issue in place, and `warned` is touched only after a collision:
    // three issues of one type with the same uid give one warning.
    if (!byUID.emplace(issue.UID, &issue).second && warned.emplace(issue.CommentType, issue.UID).second) {
      kit::log::Warnf("more than one \"{}\" issue has the uid {}: the first is kept, the others are skipped",
                      issue.CommentType, issue.UID);
    }
  }
  // Threads come first because their listing also tells the token's login, which the table
  // comments need to recognise their own.
  auto login = resolveGithubReviewThreads(client, state, issuesByUID, missed);
  if (!login.ok()) return login.error();
  if (auto err = resolveGithubIssueComments(client, state, *login, tableIssues); !err.ok()) return err;

  std::vector<CommenterIssue> left;
  // Walks the state's issues rather than the maps, to keep the order they were reported in.
  for (const auto& issue : issues) {
    if (issue.UID.empty()) left.push_back(issue);
    for (const IssuesByUID* byUID : {&issuesByUID, &tableIssues}) {
      auto it = byUID->find(issue.UID);
      // Compares addresses, not uids: a duplicate finds the first issue's entry under its uid and
      // is dropped here.
      if (it != byUID->end() && it->second == &issue) left.push_back(issue);
    }
  }
  return left;
}

// Keeps a thread whose issue is still reported and resolves the other open ones that are
// Quillmark's own. Erases each issue so covered from `issuesByUID`, and gives the token's login.
kit::base::Result<std::string> resolveGithubReviewThreads(services::Client& client, const State& state,
                                                          IssuesByUID& issuesByUID, Shortfall& missed) {
  auto listing = services::GitHubListReviewCommentThreads(client, repoOwner(state), repoName(state),
                                                          userToken(state), pullNumber(state));
  if (!listing.ok()) return listing.error();
  bool refused = false;  // GitHub refused a resolve: the token may not resolve, so no other is tried
  for (const auto& thread : listing->Threads) {
    if (thread.Comments.Nodes.empty() || thread.IsResolved) continue;
    const auto& first = thread.Comments.Nodes[0];
    auto header = ownHeader(first.Body, first.Author, listing->Viewer);
    if (!header) continue;
    auto it = issuesByUID.find(header->uid);
    // An outdated thread is resolved although its issue is still reported; the issue stays in the
    // map and is posted anew. Once a thread has claimed an issue, a second open thread with the
    // same uid finds nothing and is resolved as well.
    if (it != issuesByUID.end() && !thread.IsOutdated) {
      issuesByUID.erase(it);
      continue;
    }
    // Still counted, so the run's final error covers threads for which no request was sent.
    if (refused) {
      ++missed.notResolved;
      continue;
    }
    auto r = services::GitHubResolveReviewCommentThread(client, userToken(state), thread.ID);
    if (services::isRateLimited(r.err)) {
      return kit::base::Error::WithCause(fmt::format("resolve review comment {} error: {}", thread.ID, r.err),
                                         r.err);
    }
    if (r.err.ok()) {
      kit::log::Infof("resolved review comment {}", header->uid);
    } else if (services::isGone(r)) {
      // Not counted as missed: a deleted thread needs no resolving.
      kit::log::Warnf("resolve review comment {} skipped, deleted meanwhile: {}", thread.ID, r.err);
    } else {
      ++missed.notResolved;
      refused = services::isRefused(r);
      kit::log::Errorf("resolve review comment {} error: {}{}", thread.ID, r.err,
                       refused ? kResolveRefusedHint : "");
    }
  }
  return listing->Viewer;
}

// Rewrites Quillmark's own table comments to match the reported issues and erases each matched
// issue from `tableIssues`. Unlike a failed resolve, a failed update ends the run, unless the
// comment is gone.
kit::base::Error resolveGithubIssueComments(services::Client& client, const State& state,
                                            const std::string& login, IssuesByUID& tableIssues) {
  auto comments = services::GitHubListIssueComments(client, repoOwner(state), repoName(state),
                                                    userToken(state), pullNumber(state));
  if (!comments.ok()) return comments.error();
  for (const auto& comment : *comments) {
    auto header = ownHeader(comment.Body, comment.User, login);
    if (!header) continue;
    const std::string& uid = header->uid;

    const CommenterIssue* matched = nullptr;
    if (auto it = tableIssues.find(uid); it != tableIssues.end()) {
      matched = it->second;
      // Erased before the checks below, so an issue whose comment is then skipped is not posted as
      // a second table. A further comment with the same uid matches nothing, and its rows are all
      // marked resolved.
      tableIssues.erase(it);
    }
    // An issue reported without rows means the scanner found nothing: every row is resolved, as when the
    // issue is gone.
    const kit::base::List<Record>* reported =
        matched && matched->CommentTable && !matched->CommentTable->Records.empty()
            ? &matched->CommentTable->Records
            : nullptr;
    if (reported && !isIssueTableValid(*matched)) continue;

    auto posted = parseTableFromComment(comment.Body);
    if (!posted) {
      kit::log::Errorf("cannot find table in the comment of {}({})", uid, comment.ID);
      continue;
    }
    // Rows with another number of columns would not fit under the posted heads, so the comment is
    // left as it is.
    if (reported && posted->Heads.size() != matched->CommentTable->Heads.size()) {
      kit::log::Warnf("issue comment heads from {} are not matched", uid);
      continue;
    }
    // Rows are matched by the identity they have once posted, so an unchanged row never looks new.
    reconcileRows(*posted, reported);

    // The reporter is taken from the posted header, not from the issue: matching goes by uid
    // alone, and the header stays as it was.
    std::string body = tableCommentBody(commentHeader(header->from, uid), *posted);
    // Saves a write when nothing changed. This relies on parsing a posted body and building it
    // again giving the same bytes.
    if (body == comment.Body) {
      kit::log::Debugf("issue comment {} unchanged", uid);
      continue;
    }
    auto r = services::GitHubUpdateIssueComment(client, repoOwner(state), repoName(state), userToken(state),
                                                comment.ID, body);
    if (r.err.ok()) {
      kit::log::Infof("updated issue comment {}", uid);
      continue;
    }
    if (services::isGone(r)) {
      kit::log::Warnf("update issue comment {}({}) skipped, deleted meanwhile: {}", uid, comment.ID, r.err);
      continue;
    }
    return kit::base::Error::WithCause(fmt::format("update issue comment {}({}) error: {}{}", uid, comment.ID,
                                                   r.err, services::isRefused(r) ? kWriteRefusedHint : ""),
                                       r.err);
  }
  return {};
}

}  // namespace quillmark
