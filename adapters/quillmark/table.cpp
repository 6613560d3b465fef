// Rendering and reading back comment tables, and reading the comment header.
#include "adapters/quillmark/table.h"

#include <re2/re2.h>

#include <vector>

#include "adapters/quillmark/markdown_blocks.h"
#include "adapters/quillmark/mentions.h"
#include "adapters/quillmark/values.h"
#include "log/log.h"

namespace quillmark {
namespace {

constexpr std::string_view kOpenMarker = ":grey_exclamation:";
constexpr std::string_view kResolvedMarker = ":white_check_mark:";

// Length of the white space character at the start of s (ASCII white space and the Unicode space
// characters), or 0.
std::size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static const std::string_view kWide[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
                                           "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto w : kWide) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  // U+2000 to U+200A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

// Length of the white space character that ends s, or 0.
std::size_t spaceBefore(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (spaceAt(tail) == n) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s)) s.remove_prefix(n);
  while (std::size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

// A head or cell as it is written into a table line: its mentions silenced, "|" escaped, line ends (LF,
// CR or CRLF) as "<br>", and white space around it left out (markdown does not show it, and leaving it
// out keeps the posted text stable).
std::string escapeCell(std::string_view cell) {
  const std::string silenced = silenceInlineMentions(cell);
  std::string out;
  out.reserve(silenced.size());
  for (std::size_t i = 0; i < silenced.size(); ++i) {
    char c = silenced[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += "<br>";
      if (c == '\r' && i + 1 < silenced.size() && silenced[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return std::string(trimSpace(out));
}

// A cell read back: a carriage return that an earlier version wrote as it was is the line end it shows.
std::string readCell(std::string_view field) {
  std::string cell = unsilenceMentions(trimSpace(field));
  for (std::size_t p = cell.find('\r'); p != std::string::npos; p = cell.find('\r', p))
    cell.replace(p, 1, "<br>");
  return cell;
}

// Line ends as line feeds: CRLF and a lone CR alike.
std::string withLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

// The cells of a table line as they are written (escapeCell), with `last` after them.
std::vector<std::string> lineCells(const kit::base::List<std::string>& cells, std::string_view last) {
  std::vector<std::string> written;
  written.reserve(cells.size() + 1);
  for (const auto& c : cells) written.push_back(escapeCell(c));
  written.push_back(escapeCell(last));
  return written;
}

std::vector<std::string> rowCells(const Record& r) {
  return lineCells(r.Columns, r.resolved ? kResolvedMarker : kOpenMarker);
}

// Appends the table line of cells written already.
void appendRow(std::string& out, const std::vector<std::string>& cells) {
  out += "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    out += cells[i];
  }
  out += " |\n";
}

// Splits a table line at every "|" that is not escaped with a backslash; "\|" inside a field reads as "|".
std::vector<std::string> splitCells(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      fields.back() += '|';
      ++i;
    } else if (c == '|') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool isTableLine(std::string_view line) { return !line.empty() && line.front() == '|' && line.back() == '|'; }

// A table line whose every cell is a run of "-" with an optional ":" at either end, as markdown's
// delimiter row under a table's head line.
bool isDelimiterRow(std::string_view line) {
  if (!isTableLine(line)) return false;
  std::vector<std::string> fields = splitCells(line);
  if (fields.size() < 3) return false;
  for (std::size_t i = 1; i + 1 < fields.size(); ++i) {
    std::string_view cell = trimSpace(fields[i]);
    if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
    if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
    if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

// The cells of a record line, or none when it has fewer than three fields.
std::optional<std::vector<std::string>> parseRecordLine(std::string_view line) {
  std::vector<std::string> fields = splitCells(trimSpace(line));
  if (fields.size() < 3) return std::nullopt;
  std::vector<std::string> cells;
  for (std::size_t i = 1; i + 1 < fields.size(); ++i) cells.push_back(readCell(fields[i]));
  return cells;
}

}  // namespace

std::string commentHeader(std::string_view from, std::string_view uid) {
  return fmt::format(
      "#### Automated PR Comment From {}\n<!-- {} -->\n"
      "<!-- Comment managed by Quillmark, do not modify! -->\n",
      silenceInlineMentions(from), uid);
}

bool fitsCommentHeader(std::string_view uid, std::string_view from) {
  for (std::string_view text : {uid, from}) {
    if (text.find_first_of("\r\n") != std::string_view::npos || text.find("<!--") != std::string_view::npos ||
        text.find("-->") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string markdownDescription(std::string_view description) {
  std::string text = silenceMentions(withLineFeeds(description));
  if (text.empty()) return "\n";
  // Nothing the description leaves open may take the table in: a code fence or raw HTML that only its end
  // marker ends is closed, and the blank line ends everything else (paragraphs, lists, quotes, tables).
  if (std::string closer = scanMarkdownBlocks(text).closer; !closer.empty()) {
    if (text.back() != '\n') text += '\n';
    text += closer;
  }
  return text + "\n\n";
}

std::string markdownTableTop(const CommentTable& table) {
  return markdownDescription(table.Description) + markdownTableHead(table.Heads);
}

std::string markdownTableHead(const kit::base::List<std::string>& heads) {
  const std::vector<std::string> cells = lineCells(heads, "Resolved");
  std::string out;
  appendRow(out, cells);
  for (const auto& c : cells) {
    out += '|';
    out.append(c.size() + 2, '-');
  }
  out += "|\n";
  return out;
}

std::string markdownTableRow(const Record& row) {
  std::string out;
  appendRow(out, rowCells(row));
  return out;
}

std::string ToMarkdownTable(const CommentTable& table) {
  std::string out = markdownTableTop(table);
  for (const auto& r : table.Records) appendRow(out, rowCells(r));
  return out;
}

std::string CommentTable::ToMarkdownTable() const { return quillmark::ToMarkdownTable(*this); }

std::string postedColumnsID(const Record& row) {
  std::string line;
  appendRow(line, rowCells(row));
  line.pop_back();  // the line feed
  auto cells = parseRecordLine(line);
  Record posted;
  for (std::size_t i = 0; cells && i + 1 < cells->size(); ++i) posted.Columns.push_back((*cells)[i]);
  return posted.ColumnsID();
}

bool isIssueTableValid(const CommenterIssue& issue) {
  static const CommentTable kEmpty;
  const CommentTable& t = issue.CommentTable ? *issue.CommentTable : kEmpty;
  if (t.Heads.empty() || t.Records.empty()) {
    kit::log::Warnf("Empty table records of issue {} from {}", issue.UID, issue.From);
    return false;
  }
  for (const auto& r : t.Records) {
    if (r.Columns.size() != t.Heads.size()) {
      kit::log::Warnf("The record column count does not match the head count of issue {} from {}: {} vs {}",
                      issue.UID, issue.From, r.Columns.size(), t.Heads.size());
      return false;
    }
  }
  return true;
}

std::optional<CommentTable> parseTableFromComment(std::string_view comment) {
  // GitHub stores bodies saved from its web editor with CRLF line ends: carriage returns before a line
  // feed are not part of the line.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto nl = comment.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(comment.substr(start));
      break;
    }
    std::string_view line = comment.substr(start, nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  // The last head line with its delimiter row: a description may hold table lines, even a whole table, but
  // no row of the table can be a delimiter row, as each ends in its Resolved marker.
  std::size_t head = lines.size();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (isTableLine(lines[i]) && isDelimiterRow(lines[i + 1])) head = i;
  }
  if (head == lines.size()) return std::nullopt;

  CommentTable table;
  if (head > 3) {
    // The blank line that closes the description off from the table is not part of it.
    std::size_t last = head;
    if (head - 3 >= 2 && lines[head - 1].empty()) --last;
    for (std::size_t i = 3; i < last; ++i) {
      if (i > 3) table.Description += '\n';
      table.Description += lines[i];
    }
    table.Description = unsilenceMentions(withLineFeeds(table.Description));
  }
  // Every head between the outer pipes, empty ones included, so that the head count reads back as written.
  std::vector<std::string> heads = splitCells(lines[head]);
  for (std::size_t i = 1; i + 1 < heads.size(); ++i) table.Heads.push_back(readCell(heads[i]));
  bool resolvedColumn = false;
  if (table.Heads.size() >= 2 && table.Heads.back() == "Resolved") {
    table.Heads.items().pop_back();
    resolvedColumn = true;
  }
  for (std::size_t i = head + 2; i < lines.size() && isTableLine(lines[i]); ++i) {
    auto cells = parseRecordLine(lines[i]);
    if (!cells) continue;
    if (resolvedColumn && cells->size() >= 2) cells->pop_back();
    Record r;
    r.Columns = kit::base::List<std::string>(std::move(*cells));
    table.Records.push_back(std::move(r));
  }
  return table;
}

std::optional<CommentHeaderFields> parseUIDAndFrom(std::string_view comment) {
  static const RE2 kHeader(kCommentHeaderRegex);
  CommentHeaderFields fields;
  if (!RE2::PartialMatch(comment, kHeader, &fields.from, &fields.uid)) return std::nullopt;
  fields.from = unsilenceMentions(fields.from);
  return fields;
}

}  // namespace quillmark
