// Keeping comment bodies within GitHub's size limit.
#include "adapters/quillmark/body_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/quillmark/mentions.h"
#include "adapters/quillmark/table.h"

namespace quillmark {
namespace {

// The byte length of the longest prefix of `s` of at most `n` bytes that ends at a character boundary.
std::size_t characterPrefix(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The line under a table whose last `hidden` open rows are left out (none when no row is).
std::string hiddenRowsNote(std::size_t hidden) {
  if (hidden == 0) return "";
  return fmt::format("\n_{} open {} not shown: the comment has reached GitHub's size limit._\n", hidden,
                     hidden == 1 ? "row" : "rows");
}

}  // namespace

std::string tableCommentBody(const std::string& header, const CommentTable& table, std::size_t limit) {
  // More than `limit` bytes of the description are never posted, so no more is read.
  const std::string_view description =
      std::string_view(table.Description).substr(0, characterPrefix(table.Description, limit));
  // The description as it is written (its mentions silenced, closed off), which is what counts against the
  // limit.
  std::string written = markdownDescription(description);
  const std::string head = markdownTableHead(table.Heads);
  std::vector<std::string> rows;
  rows.reserve(table.Records.size());
  std::size_t total = header.size() + written.size() + head.size();
  for (const auto& r : table.Records) {
    rows.push_back(markdownTableRow(r));
    total += rows.back().size();
  }
  std::vector<bool> shown(rows.size(), true);
  // Resolved rows go first, oldest first: they are gone for good, as later runs read the rows back.
  for (std::size_t i = 0; i < rows.size() && total > limit; ++i) {
    if (!table.Records[i].resolved) continue;
    shown[i] = false;
    total -= rows[i].size();
  }
  // Then open rows from the end; a later run appends them again, in the same order, and leaves them out
  // again, so the body stays the same from run to run.
  std::size_t hidden = 0;
  for (std::size_t i = rows.size(); i > 0 && total + hiddenRowsNote(hidden).size() > limit; --i) {
    if (!shown[i - 1]) continue;
    shown[i - 1] = false;
    total -= rows[i - 1].size();
    ++hidden;
  }
  const std::string note = hiddenRowsNote(hidden);
  // When only cutting the description helps, the longest start of it that fits once written is kept.
  if (std::size_t other = total + note.size() - written.size();
      total + note.size() > limit && other <= limit) {
    const std::size_t room = limit - other;
    const std::string silenced = silenceMentions(description);
    for (std::size_t n = room;;) {
      std::string cut = silenced.substr(0, characterPrefix(silenced, n));
      // A cut line that ended in "|" could read back as a table line.
      while (!cut.empty() && cut.back() == '|') cut.pop_back();
      std::string cutWritten = markdownDescription(cut);
      if (cutWritten.size() <= room || cut.empty()) {
        written = std::move(cutWritten);
        break;
      }
      n = cut.size() - std::min(cut.size(), cutWritten.size() - room);
    }
  }
  std::string body = header + written + head;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (shown[i]) body += rows[i];
  }
  return body + note;
}

std::string stringCommentBody(const std::string& header, const std::string& comment, std::size_t limit) {
  // What is posted is silenced as it stands: a comment cut short can read otherwise than the whole (a code
  // span that no longer closes), so it is cut first and silenced after. More than `limit` bytes of it are
  // never posted, so no more is read.
  const std::string_view text = comment;
  const std::size_t most = characterPrefix(text, limit);
  if (std::string whole = silenceMentions(text.substr(0, most));
      most == text.size() && header.size() + whole.size() <= limit) {
    return header + whole;
  }
  static constexpr std::string_view kCut =
      "\n\n_The comment was cut here: it has reached GitHub's size limit._";
  const std::size_t room = limit > header.size() + kCut.size() ? limit - header.size() - kCut.size() : 0;
  for (std::size_t n = room;;) {
    const std::size_t kept = characterPrefix(text, n);
    std::string part = silenceMentions(text.substr(0, kept));
    if (part.size() <= room || kept == 0) return header + part + std::string(kCut);
    n = kept - std::min(kept, part.size() - room);
  }
}

}  // namespace quillmark
