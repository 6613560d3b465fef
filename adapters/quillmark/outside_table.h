// The table of findings outside the diff: one conversation comment of Quillmark's own that lists the
// findings no review comment can show (on a file the pull request changes, on a line its patch does not
// show), collapsed in a <details> block. It is written, recognised and reconciled as table comments are,
// under a uid no scanner issue can have: it holds "-->", which no issue's uid can (such an issue is
// skipped), and it names the reporters the run speaks for, so that runs for other reporters keep tables of
// their own. Used by posting and reconciling. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/quillmark/state.h"

namespace quillmark {

// The reporter its header names.
inline constexpr const char* kOutsideTableFrom = "Quillmark";

// The uid of the table of a run that speaks for `reporters` (every reporter when empty).
std::string outsideTableUID(const kit::base::List<std::string>& reporters);

// Whether a header's uid is that of a table of findings outside the diff, of any run.
bool isOutsideTableUID(std::string_view uid);

// One finding outside the diff: its issue and its file as GitHub lists it.
struct OutsideFinding {
  const CommenterIssue* issue = nullptr;
  std::string path;
};

// The table's rows for these findings, in their order: reporter, file, line and the first line of the
// finding's text.
CommentTable outsideTable(const std::vector<OutsideFinding>& findings);

// The whole comment body: the header, the table (rows marked as they are) inside a collapsed <details> block
// whose summary counts the open rows, within GitHub's size limit.
std::string outsideTableBody(const std::string& uid, const CommentTable& table);

}  // namespace quillmark
