// Quillmark's state record: the keys it reads from the state file, with the state tags and description
// texts of its schema model, and the issue, table and row records that other adapters hand it.
// Used by Quillmark's entry, workflow, comment table format, posting and reconciling.
// Plain values that own their contents; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/list.h"
#include "base/record.h"

namespace quillmark {

// One row of a comment table. `resolved` is only ever set while reconciling: it is never read from
// nor written to the state file.
struct Record {
  kit::base::List<std::string> Columns;
  bool resolved = false;

  // The row's identity: its columns in order, each led by its length in bytes and ":" ("2:ab1:c"), so
  // that rows whose cells only split differently ("a", "bc") differ.
  std::string ColumnsID() const;
};

// The table of a "table" issue.
struct CommentTable {
  std::string Description;
  kit::base::List<std::string> Heads;
  kit::base::List<Record> Records;

  // The table as a markdown comment body (see table.h).
  std::string ToMarkdownTable() const;
};

// One issue reported by another adapter: a "string" issue becomes a review comment on a diff line,
// a "table" issue a conversation comment carrying its table.
struct CommenterIssue {
  std::string UID;
  std::string File;
  std::int64_t LineNumber = 0;
  std::string From;
  std::string CommentType;
  std::string Comment;
  std::optional<quillmark::CommentTable> CommentTable;
};

// The head commit a pull request had when the findings were made.
struct pullHead {
  std::string SHA;
};

struct pullRequest {
  std::int64_t Number = 0;
  pullHead Head;
};

struct ownerInfo {
  std::string Name;
};

struct branchInfo {
  std::string Name;
};

struct repository {
  std::string Name;
  pullRequest Pull;
  ownerInfo Owner;
  branchInfo Branch;
};

struct githubUser {
  std::string Token;
};

struct githubAPI {
  std::string URL;
};

struct github {
  repository Repository;
  githubUser User;
  githubAPI API;
};

struct commenter {
  kit::base::List<CommenterIssue> Issues;
  kit::base::List<std::string> Reporters;  // empty: every comment of Quillmark's is this run's
  std::string OutsideDiff;                 // "log": findings outside the diff are warnings, not a table
};

struct Scan {
  bool Pull = false;
};

struct Environment {
  quillmark::Scan Scan;
};

struct State {
  github Github;
  commenter Commenter;
  quillmark::Environment Environment;
};

// What every GitHub call on the pull request takes from the state: the repository's owner and name, the
// user's token, the pull request's number.
inline const std::string& repoOwner(const State& s) { return s.Github.Repository.Owner.Name; }
inline const std::string& repoName(const State& s) { return s.Github.Repository.Name; }
inline const std::string& userToken(const State& s) { return s.Github.User.Token; }
inline std::int64_t pullNumber(const State& s) { return s.Github.Repository.Pull.Number; }

void Describe(kit::base::Decl<Record>& d);
void Describe(kit::base::Decl<CommentTable>& d);
void Describe(kit::base::Decl<CommenterIssue>& d);
void Describe(kit::base::Decl<pullHead>& d);
void Describe(kit::base::Decl<pullRequest>& d);
void Describe(kit::base::Decl<ownerInfo>& d);
void Describe(kit::base::Decl<branchInfo>& d);
void Describe(kit::base::Decl<repository>& d);
void Describe(kit::base::Decl<githubUser>& d);
void Describe(kit::base::Decl<githubAPI>& d);
void Describe(kit::base::Decl<github>& d);
void Describe(kit::base::Decl<commenter>& d);
void Describe(kit::base::Decl<Scan>& d);
void Describe(kit::base::Decl<Environment>& d);
void Describe(kit::base::Decl<State>& d);

}  // namespace quillmark
