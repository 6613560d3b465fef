// How GitHub's markdown reads the blocks of a text, line by line: which lines are paragraph text, table
// rows, raw HTML or code, and what the text leaves open at its end that nothing after it could close (a
// fenced code block, raw HTML that only an end marker ends). Follows the block rules of CommonMark with
// GitHub's tables, as its renderer applies them (tabs as stops of 4, lazy continuation lines, the HTML
// block kinds). Used to silence mentions only where they would link, and to close a table's description
// off from the table.
// A pure function that gives a new value; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

enum class LineKind {
  kText,      // paragraph or heading text, inline markdown; the lines of one paragraph share `block`
  kTableRow,  // a row of a table, its head row included: cells split at "|"
  kHTML,      // raw HTML
  kCode,      // code: fenced or indented, the fence lines included
  kOther,     // nothing shown as text: blank lines, thematic breaks, setext underlines, delimiter rows
};

struct MarkdownLine {
  std::size_t begin = 0;    // the offset of the line's first byte in the text
  std::size_t end = 0;      // the offset just after its last byte, before its line end
  std::size_t content = 0;  // where its content starts, after container markers and indentation
  LineKind kind = LineKind::kOther;
  std::size_t block = 0;  // the lines of one paragraph have the same number, every other block its own
};

struct MarkdownBlocks {
  std::vector<MarkdownLine> lines;
  // The line that ends what the text leaves open and a blank line followed by a line at the left margin
  // would not end, or would take in first: a closing fence, or the end marker of raw HTML ("-->",
  // "</pre>", ...), at the top level or inside list items only (indented as their content is); "" when
  // nothing is left open so. A blank line ends a block quote and all it holds.
  std::string closer;
};

// The lines of `text` (ended by LF, CR or CRLF) as the renderer reads them.
MarkdownBlocks scanMarkdownBlocks(std::string_view text);

}  // namespace quillmark
