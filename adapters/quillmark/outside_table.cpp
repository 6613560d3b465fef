// The table of findings outside the diff.
#include "adapters/quillmark/outside_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/table.h"

namespace quillmark {
namespace {

// Turns findings into table rows and renders them as one comment body under a uid built from the
// reporters' names. That uid ties runs together: its fixed start is what a later run recognises,
// so changing it would orphan tables already posted. Rows may be reconciled with a posted table
// before the body is rendered, so the body counts open rows from the table it is given.
constexpr std::string_view kUIDStart = "outside-the-diff -->";

// A finding's text in a cell: its first line that is not blank, at most this many characters.
constexpr std::size_t kTextCharacters = 120;

std::string firstLine(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    line = text.substr(0, nl);
    // A last line without a newline empties `text`, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) break;
    // Without this reset, a text of blank lines only would return its last blank line instead of
    // an empty string.
    line = {};
  }
  std::size_t chars = 0, at = 0;
  for (; at < line.size(); ++at) {
    // UTF-8 continuation bytes are not counted, so the cut falls before a whole character: 120
    // characters are kept as they are, and a 121st is replaced by the ellipsis.
    if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
    if (chars++ == kTextCharacters) break;
  }
  if (at == line.size()) return std::string(line);
  return std::string(line.substr(0, at)) + "\xe2\x80\xa6";  // …
}

}  // namespace

std::string outsideTableUID(const kit::base::List<std::string>& reporters) {
  std::vector<std::string> names(reporters.begin(), reporters.end());
  // Order and repeats must not change the uid: b, a, b gives "reporters: a, b".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return std::string(kUIDStart) + "<!-- all reporters";
  return fmt::format("{}<!-- reporters: {}", kUIDStart, fmt::join(names, ", "));
}

bool isOutsideTableUID(std::string_view uid) { return uid.substr(0, kUIDStart.size()) == kUIDStart; }

CommentTable outsideTable(const std::vector<OutsideFinding>& findings) {
  CommentTable t;
  t.Heads = kit::base::List<std::string>(std::vector<std::string>{"Reporter", "File", "Line", "Finding"});
  for (const auto& f : findings) {
    Record r;
    // `issue` must be set, as it is dereferenced unchecked.
    r.Columns = kit::base::List<std::string>(std::vector<std::string>{
        f.issue->From, f.path, std::to_string(f.issue->LineNumber), firstLine(f.issue->Comment)});
    t.Records.push_back(std::move(r));
  }
  return t;
}

std::string outsideTableBody(const std::string& uid, const CommentTable& table) {
  std::size_t open = 0;
  for (const auto& r : table.Records) open += r.resolved ? 0 : 1;
  // The blank line after the summary ends the HTML block, so that the table is read as markdown.
  const std::string top =
      fmt::format("<details>\n<summary>{} {} on lines this pull request does not change</summary>\n", open,
                  open == 1 ? "finding" : "findings");
  static constexpr std::string_view kEnd = "\n</details>\n";
  CommentTable shown = table;
  shown.Description.clear();
  // The closing tag's 12 bytes are taken off the limit, so it still fits after a table that fills
  // the rest.
  return tableCommentBody(commentHeader(kOutsideTableFrom, uid) + top, shown,
                          kMaxCommentBytes - kEnd.size()) +
         std::string(kEnd);
}

}  // namespace quillmark
