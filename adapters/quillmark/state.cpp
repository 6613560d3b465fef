// Declarations of Quillmark's state records: JSON keys, state tags and description texts.
#include "adapters/quillmark/state.h"

namespace quillmark {

// Registers the state records with their JSON keys, state tags and description texts, and builds
// the identity of a table row. State is the root: its three sections nest record in record, so a
// key's path follows the members, as in github.repository.pull.head.sha. Where a field call has a
// fourth argument, it holds the state tags; fields that only lead to a nested record have none.
// Each desc text is filed under the member's name with "Desc" added, so the two have to be renamed
// together.
std::string Record::ColumnsID() const {
  // Each cell led by its length, so that no two rows of different cells share an identity.
  std::string id;
  // Column order counts, and a row without columns gives an empty identity. An empty cell still
  // leaves a mark: {"", "a"} gives "0:1:a", while {"a"} gives "1:a".
  for (const auto& c : Columns) {
    id += std::to_string(c.size());
    // Ends the digits of the length, which would otherwise run into a cell that starts with a
    // digit. A colon inside a cell does no harm, as the length already says where the cell ends:
    // {"a:1", "b"} gives "3:a:11:b".
    id += ':';
    id += c;
  }
  return id;
}

// `resolved` is left out on purpose: declaring it here would make a mark of reconciling part of
// the state file's form.
void Describe(kit::base::Decl<Record>& d) {
  d.name("Record");
  d.field("Columns", &Record::Columns, "columns");
  d.desc("ColumnsDesc", "The columns of the table");
}

void Describe(kit::base::Decl<CommentTable>& d) {
  d.name("CommentTable");
  // The option after the comma is not part of the key; it is written as in Go's JSON tags, where
  // it leaves an empty value out of the output.
  d.field("Description", &CommentTable::Description, "description,omitempty");
  d.field("Heads", &CommentTable::Heads, "heads,omitempty");
  d.field("Records", &CommentTable::Records, "records,omitempty");
  d.desc("DescriptionDesc", "The description about the table");
  d.desc("HeadsDesc", "The heads of the table");
  d.desc("RecordsDesc", "The records of the table");
}

void Describe(kit::base::Decl<CommenterIssue>& d) {
  d.name("CommenterIssue");
  d.field("UID", &CommenterIssue::UID, "uid");
  d.field("File", &CommenterIssue::File, "file,omitempty");
  // The member starts at 0, which is no line of a file, so 0 stands for an issue without a line.
  d.field("LineNumber", &CommenterIssue::LineNumber, "lineNumber,omitempty");
  d.field("From", &CommenterIssue::From, "from");
  // Tells which of the next two fields carries the content: `comment` for "string", `commentTable`
  // for "table".
  d.field("CommentType", &CommenterIssue::CommentType, "commentType");
  d.field("Comment", &CommenterIssue::Comment, "comment,omitempty");
  d.field("CommentTable", &CommenterIssue::CommentTable, "commentTable,omitempty");
  d.desc("UIDDesc", "The unique ID of the issue ");
  d.desc("FileDesc", "The relative path to the file that necessitates a comment");
  d.desc("LineNumberDesc", "The line of the blob in the pull request diff that the comment applies to");
  d.desc("FromDesc", "The reporter of the issue");
  d.desc("CommentTypeDesc", "The comment content type, could be string or table");
  d.desc("CommentDesc", "The string comment details");
  d.desc("CommentTableDesc", "The table comment details");
}

void Describe(kit::base::Decl<pullHead>& d) {
  d.name("pullHead");
  // Read from github.repository.pull.head.sha; the text below tells users what the commit is
  // compared with.
  d.field("SHA", &pullHead::SHA, "sha", "optional");
  d.desc("SHADesc",
         "The head commit of the pull request that the findings were found on: when the pull request has "
         "moved on to another commit, the run changes nothing on it");
}

void Describe(kit::base::Decl<pullRequest>& d) {
  d.name("pullRequest");
  d.field("Number", &pullRequest::Number, "number", "optional");
  d.field("Head", &pullRequest::Head, "head");
  d.desc("NumberDesc", "The GitHub pull request number of the current run");
}

void Describe(kit::base::Decl<ownerInfo>& d) {
  d.name("ownerInfo");
  d.field("Name", &ownerInfo::Name, "name", "optional");
  d.desc("NameDesc", "Owner name for the Github repository");
}

// Same shape as ownerInfo but a type of its own, so that `name` can carry a different description
// under each.
void Describe(kit::base::Decl<branchInfo>& d) {
  d.name("branchInfo");
  d.field("Name", &branchInfo::Name, "name", "optional");
  d.desc("NameDesc", "Branch name for the Github repository");
}

void Describe(kit::base::Decl<repository>& d) {
  d.name("repository");
  d.field("Name", &repository::Name, "name", "optional");
  d.field("Pull", &repository::Pull, "pull");
  d.field("Owner", &repository::Owner, "owner");
  d.field("Branch", &repository::Branch, "branch");
  d.desc("NameDesc", "Name of the Github repository");
}

void Describe(kit::base::Decl<githubUser>& d) {
  d.name("githubUser");
  // The one field in these records tagged sensitive; keep that tag beside "optional" when changing
  // the line.
  d.field("Token", &githubUser::Token, "token", "optional,sensitive");
  d.desc("TokenDesc", "Access token for Github API authentication");
}

void Describe(kit::base::Decl<githubAPI>& d) {
  d.name("githubAPI");
  d.field("URL", &githubAPI::URL, "url", "optional");
  d.desc("URLDesc", "API URL for Github");
}

void Describe(kit::base::Decl<github>& d) {
  d.name("github");
  d.field("Repository", &github::Repository, "repository");
  d.field("User", &github::User, "user");
  d.field("API", &github::API, "api");
}

void Describe(kit::base::Decl<commenter>& d) {
  d.name("commenter");
  d.field("Issues", &commenter::Issues, "issues", "optional");
  // An empty list widens the run to every reporter rather than to none, so a caller that means to
  // limit it has to name at least one.
  d.field("Reporters", &commenter::Reporters, "reporters", "optional");
  d.field("OutsideDiff", &commenter::OutsideDiff, "outsideDiff", "optional");
  d.desc("IssuesDesc",
         "The issues from other adapters that consumed by Quillmark to create review comments.");
  d.desc("ReportersDesc",
         "The reporters (the from of issues) this run speaks for: only the comments of these reporters are "
         "reconciled, those of others are left as they are; empty: every comment of Quillmark's");
  d.desc("OutsideDiffDesc",
         "How findings on lines the pull request does not change are shown: in one table comment (empty, the "
         "default), or \"log\": a warning for each");
}

// This `pull` is a yes or no about what triggered the pipeline, at environment.scan.pull; the
// record at github.repository.pull says which pull request it is.
void Describe(kit::base::Decl<Scan>& d) {
  d.name("Scan");
  d.field("Pull", &Scan::Pull, "pull", "optional");
  d.desc("PullDesc", "A boolean represents if the pipeline is triggered by a MR/PR event");
}

void Describe(kit::base::Decl<Environment>& d) {
  d.name("Environment");
  d.field("Scan", &Environment::Scan, "scan");
}

// The top of the state: these three keys are the first step of every path the records above
// describe.
void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Github", &State::Github, "github");
  d.field("Commenter", &State::Commenter, "commenter");
  d.field("Environment", &State::Environment, "environment");
}

}  // namespace quillmark
