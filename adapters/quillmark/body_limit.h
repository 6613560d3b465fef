// The bodies Quillmark sends, kept within GitHub's size limit for a comment: a table comment leaves out
// rows, a "string" comment is cut. Used by posting (new comments) and reconciling (rewritten tables).
// Pure functions that give new texts; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "adapters/quillmark/state.h"

namespace quillmark {

// GitHub refuses a comment body longer than 65,536 characters; no body sent is longer in bytes.
inline constexpr std::size_t kMaxCommentBytes = 65536;

// The header followed by the table, at most `limit` bytes. When that is too long, rows marked resolved are
// left out first, oldest first, then open rows from the end, and a line under the table (not a table
// line) says how many open rows are not shown. Leaving out rows cannot bring a table whose description
// alone is too long within the limit, so its description is then cut at a character boundary.
std::string tableCommentBody(const std::string& header, const CommentTable& table,
                             std::size_t limit = kMaxCommentBytes);

// The header followed by the comment with its mentions silenced (mentions.h), at most `limit` bytes: a
// longer comment is cut at a character boundary, silenced as it then stands, and ends with a line saying
// it was cut.
std::string stringCommentBody(const std::string& header, const std::string& comment,
                              std::size_t limit = kMaxCommentBytes);

}  // namespace quillmark
