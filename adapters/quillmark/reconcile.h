// Reconciling what earlier runs posted, as a plan of what to write: review threads whose issue is gone or
// outdated are to be resolved, table comments rewritten with rows marked resolved, kept open or added,
// second threads and comments of one uid removed (the oldest is kept), threads of findings that moved
// removed, and the issues that still need a new comment handed to posting. Only threads and comments that
// begin with the whole header and were written by the token's user (login and kind) are Quillmark's own;
// with commenter.reporters set, only those of the reporters it names are this run's. Nothing is written
// here: posting carries the plan out (new findings first). Called by posting, on the adapter function's
// thread, one thread at a time. The client and state are the caller's, lent for the call; the plan points
// into the state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/quillmark/account.h"
#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"

namespace quillmark {

// The issues of one comment type by uid: the first issue of each uid, pointing into the state.
using IssuesByUID = std::map<std::string, const CommenterIssue*>;

// The run's issues sorted for reconciling.
struct IssueSet {
  IssuesByUID strings;
  IssuesByUID tables;
  std::set<std::string> reporters;  // commenter.reporters; empty: the run speaks for every reporter

  bool speaksFor(const std::string& from) const { return reporters.empty() || reporters.count(from) > 0; }
};

// The issues of the state by type and uid, or the error of an issue of another comment type (before anything
// is listed). Issues whose uid or reporter a header cannot carry, later issues of one type with a uid taken
// already, and issues of a reporter the run does not speak for are left out with a warning, counted as
// skipped.
kit::base::Result<IssueSet> sortIssues(const State& state, Account& account);

// An account as GitHub names it: its login (without a bot's "[bot]") and its kind ("Bot", "User", ...).
struct Author {
  std::string login;
  std::string kind;
};

// The token's user, as the thread listing names it (a bot's login ends in "[bot]" there).
Author tokenUser(const services::ReviewThreadListing& listing);

// Whether `actor` is `user`: the same login, ignoring case, and the same kind. A person may take a bot's
// name: they are two authors.
bool isAuthor(const std::optional<services::GithubActor>& actor, const Author& user);

// A thread or comment of Quillmark's that a run takes away: a later one of a uid that has one already, or the
// thread of a finding reported at another place. A thread that someone replied in is resolved instead.
struct Removal {
  enum Why { kDuplicate, kMoved };
  Why why = kDuplicate;
  std::string uid;
  bool thread = false;         // a review thread, else a conversation comment
  std::string threadId;        // a thread's
  std::int64_t commentId = 0;  // the thread's first comment, or the conversation comment; 0: not known
  bool replied = false;        // the thread has comments after its first
  std::string place;           // a thread's "path:Lline"
  std::string movedTo;         // kMoved: the finding's new place
};

struct ThreadToResolve {
  std::string id;
  std::string uid;
};

struct TableUpdate {
  std::string uid;
  std::int64_t id = 0;
  std::string body;
};

// An earlier table comment of Quillmark's, read back.
struct PostedTable {
  std::int64_t id = 0;
  std::string body;
  CommentTable table;  // none when the body holds none
  bool hasTable = false;
};

// What a run writes, in the order posting writes it.
struct Plan {
  Author user;                                 // the token's user
  std::vector<const CommenterIssue*> strings;  // "string" issues to post, in order (those without uid too)
  std::vector<const CommenterIssue*> tables;   // "table" issues to post, in order
  std::vector<TableUpdate> updates;
  std::vector<Removal> removals;
  std::vector<ThreadToResolve> resolves;
  std::optional<PostedTable> outside;  // this run's table of findings outside the diff, when there is one
};

// Lists the threads and conversation comments and plans what to write; error: a listing's. `outsideUID` is
// the uid of this run's table of findings outside the diff, whose comment is not a table issue's.
kit::base::Result<Plan> reconcile(services::Client& client, const State& state, const IssueSet& issues,
                                  const std::string& outsideUID);

// What a run made: the uids of its threads and conversation comments, the reviews its threads came with and
// the ids of its conversation comments.
struct Made {
  std::set<std::string> threadUIDs;
  std::set<std::string> commentUIDs;
  std::set<std::int64_t> reviews;
  std::set<std::int64_t> comments;
};

// Lists the threads (when the run made any) and the conversation comments (when it made any) again and gives
// those the run made of a uid that has an older thread or comment of Quillmark's: what two runs at once made
// twice. The older one is kept, and the run that made the later one removes it, so the two runs never both
// remove the same. Error: a listing's.
kit::base::Result<std::vector<Removal>> duplicatesOf(services::Client& client, const State& state,
                                                     const IssueSet& issues, const Author& user,
                                                     const Made& made);

// The uids of Quillmark's open, current threads in a listing: those a review just sent would have started.
std::set<std::string> ownCurrentThreadUIDs(const services::ReviewThreadListing& listing);

// Marks every posted row resolved unless `reported` still has it (each reported row matches one posted row,
// by the identity it has once posted), then appends the reported rows not matched, in their order, open.
void reconcileRows(CommentTable& posted, const kit::base::List<Record>* reported);

}  // namespace quillmark
