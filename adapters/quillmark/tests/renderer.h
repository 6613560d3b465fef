// Test support: GitHub's markdown renderer as Debian packages it (cmark-gfm, with the table, autolink,
// strikethrough and tagfilter extensions GitHub uses), run on a text, and its document tree read back from
// the renderer's XML form, so that tests can check what a posted body shows: its blocks, a table's cells,
// the text of code. Tests that need it skip with a message when cmark-gfm is not installed.
// Each call runs the renderer once as a child process; the tree is a value the caller owns.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace quillmark::testing {

inline const char* const kRenderer = "/usr/bin/cmark-gfm";

inline bool haveRenderer() { return ::access(kRenderer, X_OK) == 0; }

inline const char* const kNoRenderer = "cmark-gfm is not installed (scripts/setup installs it)";

// One node of the renderer's document tree: its element name ("paragraph", "table_cell", "text"), its
// attributes as written, what it holds as text (text, code, raw HTML) and its children.
struct MarkdownNode {
  std::string name;
  std::string attrs;
  std::string literal;
  std::vector<MarkdownNode> children;

  bool operator==(const MarkdownNode& o) const {
    return name == o.name && attrs == o.attrs && literal == o.literal && children == o.children;
  }

  // Everything it shows as text, its children's included, soft and hard breaks as line feeds.
  std::string text() const {
    if (name == "softbreak" || name == "linebreak") return "\n";
    std::string out = literal;
    for (const auto& c : children) out += c.text();
    return out;
  }
};

namespace detail {

inline std::string unescapeXML(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i);
    std::string_view name = s.substr(i + 1, semi - i - 1);
    if (name == "lt") out += '<';
    if (name == "gt") out += '>';
    if (name == "amp") out += '&';
    if (name == "quot") out += '"';
    if (name == "apos") out += '\'';
    i = semi;
  }
  return out;
}

// Reads the element at `pos` (just after its "<"), its children and its end tag.
inline MarkdownNode readElement(std::string_view xml, std::size_t& pos) {
  MarkdownNode node;
  std::size_t close = xml.find('>', pos);
  std::string_view tag = xml.substr(pos, close - pos);
  pos = close + 1;
  const bool empty = !tag.empty() && tag.back() == '/';
  if (empty) tag.remove_suffix(1);
  std::size_t space = tag.find(' ');
  node.name = std::string(tag.substr(0, space));
  if (space != std::string_view::npos) node.attrs = std::string(tag.substr(space + 1));
  const bool preserve = node.attrs.find("xml:space=\"preserve\"") != std::string::npos;
  if (empty) return node;
  for (;;) {
    std::size_t lt = xml.find('<', pos);
    if (preserve) node.literal += unescapeXML(xml.substr(pos, lt - pos));
    pos = lt + 1;
    if (xml[pos] == '/') {
      pos = xml.find('>', pos) + 1;
      return node;
    }
    node.children.push_back(readElement(xml, pos));
  }
}

}  // namespace detail

// The document tree of `markdown` as the renderer reads it; none when it could not be run.
inline std::optional<MarkdownNode> renderMarkdown(const std::string& markdown) {
  kit::testsupport::TempDir dir;
  kit::testsupport::writeFile(dir.file("in.md"), markdown);
  auto r = kit::testsupport::runProgram({kRenderer, "--unsafe", "-e", "table", "-e", "autolink", "-e",
                                         "strikethrough", "-e", "tagfilter", "-t", "xml", dir.file("in.md")});
  if (r.exitCode != 0) return std::nullopt;
  std::size_t pos = r.out.find("<document");
  if (pos == std::string::npos) return std::nullopt;
  ++pos;
  return detail::readElement(r.out, pos);
}

// The cells of a table node, row by row (the head row first), each as the text it shows.
inline std::vector<std::vector<std::string>> tableCells(const MarkdownNode& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : table.children) {
    auto& cells = rows.emplace_back();
    for (const auto& cell : row.children) cells.push_back(cell.text());
  }
  return rows;
}

// The zero-width joiner that silences a mention.
inline const std::string kJoiner = "\xe2\x80\x8d";

// `s` without zero-width joiners.
inline std::string withoutJoiners(std::string s) {
  for (std::size_t p = s.find(kJoiner); p != std::string::npos; p = s.find(kJoiner, p))
    s.erase(p, kJoiner.size());
  return s;
}

// Whether `posted` (a block of a posted description) shows what `alone` (the same block of the description
// rendered on its own) shows: the same, but raw HTML may go on with the line that closes it, and mentions
// carry their joiner.
inline bool showsAsAlone(const MarkdownNode& posted, const MarkdownNode& alone) {
  if (posted.name != alone.name || posted.attrs != alone.attrs) return false;
  std::string p = withoutJoiners(posted.literal);
  std::string a = withoutJoiners(alone.literal);
  if (posted.name == "html_block" ? p.rfind(a, 0) != 0 : p != a) return false;
  if (posted.children.size() != alone.children.size()) return false;
  for (std::size_t i = 0; i < posted.children.size(); ++i) {
    if (!showsAsAlone(posted.children[i], alone.children[i])) return false;
  }
  return true;
}

// Checks that `body` renders as `intro` does on its own (block by block, as showsAsAlone compares them)
// followed by a table with `cells` (its head row first), nothing after it; `name` names the case in the
// failures.
inline void expectTableAfter(const std::string& body, const std::string& intro,
                             const std::vector<std::vector<std::string>>& cells, const std::string& name) {
  auto doc = renderMarkdown(body);
  auto alone = renderMarkdown(intro);
  ASSERT_TRUE(doc && alone) << name;
  const auto& blocks = doc->children;
  ASSERT_FALSE(blocks.empty()) << name;
  ASSERT_EQ(blocks.back().name, "table") << name << "\n" << body;
  EXPECT_EQ(tableCells(blocks.back()), cells) << name << "\n" << body;
  ASSERT_EQ(blocks.size() - 1, alone->children.size()) << name << "\n" << body;
  for (std::size_t i = 0; i < alone->children.size(); ++i) {
    EXPECT_TRUE(showsAsAlone(blocks[i], alone->children[i])) << name << ": block " << i << "\n" << body;
  }
}

}  // namespace quillmark::testing
