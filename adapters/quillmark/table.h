// The comment format Quillmark writes on pull requests and reads back on later runs: the three-line
// header carrying the reporter and the issue's uid, and the markdown table with its Resolved column.
// Used by posting (new comments) and reconciling (recognising and rewriting earlier comments).
// The functions give new values and keep no state but read-only patterns made on first use, so they are
// safe from any thread; isIssueTableValid's warning goes to the default logger.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adapters/quillmark/state.h"

namespace quillmark {

// "#### Automated PR Comment From <from>\n<!-- <uid> -->\n<!-- Comment managed by Quillmark, do not modify!
// -->\n", mentions in <from> silenced.
std::string commentHeader(std::string_view from, std::string_view uid);

// Whether a header written with this uid and reporter reads back with both unchanged: neither holds a line
// feed, a carriage return, "<!--" or "-->".
bool fitsCommentHeader(std::string_view uid, std::string_view from);

// The table rendered as markdown: the description closed off from the table, head line with "Resolved"
// appended, separator line, one line per record with its open or resolved marker. A "|" inside a head or
// cell is written as "\|" and a line end (LF, CR or CRLF) as "<br>", so every cell stays in its column;
// white space around a head or cell is left out, as markdown would not show it, and an empty head is an
// empty cell. Mentions in the description, heads and cells are silenced.
std::string ToMarkdownTable(const CommentTable& table);

// The description as it is written above the table, so that nothing in it can run into the table: line
// ends as line feeds, mentions silenced, a code fence or raw HTML it leaves open closed (the closing line
// is then part of it), and a blank line after it. An empty description is one empty line.
std::string markdownDescription(std::string_view description);

// The two parts of ToMarkdownTable: the description, head and separator lines, and one row's line (each
// line ending in a line feed).
std::string markdownTableTop(const CommentTable& table);
std::string markdownTableRow(const Record& row);

// The head and separator lines of markdownTableTop, the part under the description.
std::string markdownTableHead(const kit::base::List<std::string>& heads);

// The identity a row has once it has been rendered and read back: what a posted row is matched by.
std::string postedColumnsID(const Record& row);

// False (after a warning) when the issue's table has no heads or no records, or a record whose column
// count differs from the head count. An issue without a table counts as an empty table.
bool isIssueTableValid(const CommenterIssue& issue);

// Reads the table back from a comment body; none when the body has no table. The table is the last head
// line (a line that starts and ends with "|") directly followed by a delimiter row ("|---|:--:|"), and the
// table lines right after it; the lines between the header (the first three lines) and the head line are
// the description, whatever they hold, but for the blank line that closes it off. Every head between the
// outer pipes counts, an empty one included. Carriage returns before a line feed are ignored, another one
// reads as the line end it shows (a line feed in the description, "<br>" in a cell), and mentions read
// back without what silenced them.
std::optional<CommentTable> parseTableFromComment(std::string_view comment);

// The uid and the reporter that a comment's header names.
struct CommentHeaderFields {
  std::string uid;
  std::string from;
};

// The header of a body that begins with the whole three-line header (lines ended by LF or CRLF); none
// otherwise. The reporter reads back with its mentions unsilenced.
std::optional<CommentHeaderFields> parseUIDAndFrom(std::string_view comment);

}  // namespace quillmark
