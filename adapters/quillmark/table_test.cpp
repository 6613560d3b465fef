// Comment tables: rendering, reading back, row identity and the header, including awkward cells.
#include "adapters/quillmark/table.h"

#include <gtest/gtest.h>

#include "testsupport/mock_logger.h"

namespace quillmark {
namespace {

// The cells come as an initializer list, so row({""}) is a row of one empty cell and row({}) a row
// of none, a difference the ColumnsID test relies on.
Record row(std::initializer_list<std::string> cells, bool resolved = false) {
  Record r;
  r.Columns = kit::base::List<std::string>(cells);
  r.resolved = resolved;
  return r;
}

// Nothing here checks a row's width against the heads, which lets the isIssueTableValid test build
// tables that do not match.
CommentTable table(std::string desc, std::initializer_list<std::string> heads, std::vector<Record> rows) {
  CommentTable t;
  t.Description = std::move(desc);
  t.Heads = kit::base::List<std::string>(heads);
  for (auto& r : rows) t.Records.push_back(std::move(r));
  return t;
}

// Each row's cells run together, for compact expectations.
std::vector<std::string> joinedCells(const CommentTable& t) {
  // Where one cell ends and the next begins is lost: cells "x", "" and "z" give "xz", the same as
  // "x" and "z". Tests that care about the boundary compare Columns or ColumnsID instead.
  std::vector<std::string> rows;
  for (const auto& r : t.Records) {
    std::string joined;
    for (const auto& c : r.Columns) joined += c;
    rows.push_back(joined);
  }
  return rows;
}

TEST(ToMarkdownTable, Layout) {
  // An empty description still gives one empty line, hence the leading line feed in the expected
  // text. Each separator run is the written head's size plus its two surrounding spaces: 3 dashes
  // for "A", 10 for "Resolved".
  CommentTable t = table("", {"A", "B"}, {row({"x", "y"})});
  EXPECT_EQ(ToMarkdownTable(t),
            "\n| A | B | Resolved |\n|---|---|----------|\n| x | y | :grey_exclamation: |\n");
  CommentTable r = table("Deps\nfound", {"Name"}, {row({"a"}, true)});
  EXPECT_EQ(ToMarkdownTable(r),
            "Deps\nfound\n\n| Name | Resolved |\n|------|----------|\n| a | :white_check_mark: |\n");
  EXPECT_EQ(ToMarkdownTable(r), ToMarkdownTable(r));
  // "Resolved" is added to the list of written cells, not to the table, so rendering twice does
  // not grow the heads.
  EXPECT_EQ(r.Heads.size(), 1u);
  // Separator runs count bytes, not characters.
  EXPECT_NE(ToMarkdownTable(table("", {"\xc3\xa9"}, {})).find("|----|"), std::string::npos);
}

TEST(ColumnsID, TellsCellsApart) {
  // Both rows run together to "abc", so an identity made by plain joining would take them for the
  // same row. The next two pairs would collide in the same way, the third one if ":" merely stood
  // between cells.
  EXPECT_NE(row({"ab", "c"}).ColumnsID(), row({"a", "bc"}).ColumnsID());
  EXPECT_NE(row({"CVE-2023-1", "23"}).ColumnsID(), row({"CVE-2023-12", "3"}).ColumnsID());
  EXPECT_NE(row({"1:a"}).ColumnsID(), row({"1", "a"}).ColumnsID());
  EXPECT_NE(row({""}).ColumnsID(), row({}).ColumnsID());
  // The resolved flag is no part of the identity, so a row can be matched whether it is open or
  // resolved.
  EXPECT_EQ(row({"a", "b"}, true).ColumnsID(), row({"a", "b"}).ColumnsID());
}

TEST(ParseTableFromComment, ReadsBackWhatWasRendered) {
  CommentTable t =
      table("line one\nline two", {"Package", "Version"}, {row({"left", "1.0"}), row({"pad", ""}, true)});
  auto back = parseTableFromComment(commentHeader("scanner", "u1") + ToMarkdownTable(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Description, "line one\nline two");
  EXPECT_EQ(back->Heads, t.Heads);
  ASSERT_EQ(back->Records.size(), 2u);
  EXPECT_EQ(back->Records[0].Columns, t.Records[0].Columns);
  EXPECT_EQ(back->Records[1].Columns, t.Records[1].Columns);
  // The row was rendered as resolved, but the parser drops the marker cell and leaves
  // Record::resolved at its default. A caller that needs the state cannot get it from the parsed
  // table.
  EXPECT_FALSE(back->Records[1].resolved);
}

TEST(ParseTableFromComment, Cases) {
  // Three lines long, so a table right after it has its head line at index 3 and gets an empty
  // description.
  const std::string header = commentHeader("f", "u");
  struct Case {
    const char* name;
    std::string body;
    bool found;
    std::vector<std::string> heads;
    std::vector<std::string> ids;
    std::string description;
  } cases[] = {
      {"no table", header + "just text\n", false, {}, {}, ""},
      {"only head Resolved is kept", header + "| Resolved |\n|---|\n| a |", true, {"Resolved"}, {"a"}, ""},
      {"empty heads and cells read back as written",
       header + "| A |  | B |\n|-|-|-|\n| x |  | z |",
       true,
       {"A", "", "B"},
       {"xz"},
       ""},
      {"a single empty head",
       header + "|  | Resolved |\n|--|----------|\n| x | :grey_exclamation: |",
       true,
       {""},
       {"x"},
       ""},
      {"a lone carriage return is a line end",
       header + "d1\rd2\n| A\rB |\n|-|\n| x\ry |",
       true,
       {"A<br>B"},
       {"x<br>y"},
       "d1\nd2"},
      {"unescaped pipe splits a cell",
       header + "| A | Resolved |\n|-|-|\n| a|b | :grey_exclamation: |",
       true,
       {"A"},
       {"ab"},
       ""},
      {"of two tables the last is the table, the first the description, the blank line between not",
       header + "| A |\n|-|\n| 1 |\n\n| B |\n|-|\n| 2 |",
       true,
       {"B"},
       {"2"},
       "| A |\n|-|\n| 1 |"},
      {"a description closed off by a blank line, and one ending in blank lines",
       header + "d\n\n\n| A |\n|-|\n| 1 |",
       true,
       {"A"},
       {"1"},
       "d\n"},
      {"description lines that look like table lines stay in the description",
       header +
           "Severity summary:\n| critical | high |\nDetails below.\n| P | V | Resolved |\n|---|:-:|---|\n"
           "| a | 1 | :grey_exclamation: |\n",
       true,
       {"P", "V"},
       {"a1"},
       "Severity summary:\n| critical | high |\nDetails below."},
      {"a head line without its delimiter row is no table", header + "| A |\n| 1 |\n", false, {}, {}, ""},
      {"the table ends at its first line that is no table line",
       header + "| A |\n|-|\n| 1 |\n\n| 2 |",
       true,
       {"A"},
       {"1"},
       ""},
      {"carriage returns before line feeds ignored",
       "#### Automated PR Comment From f\r\n<!-- u -->\r\n<!-- managed -->\r\nd1\r\nd2\r\n| A |\r\n|-|\r\n| "
       "1 |\r\n",
       true,
       {"A"},
       {"1"},
       "d1\nd2"},
      {"a carriage return elsewhere stays", header + "| A |\r\n|-|\r\n| 1 |\r", true, {"A"}, {}, ""},
      {"short lines skipped", header + "| A | B |\n|-|-|\n|\n| x | y |", true, {"A", "B"}, {"xy"}, ""},
      {"description between header and table", header + "d1\n\nd3\n| A |\n|-|", true, {"A"}, {}, "d1\n\nd3"},
      {"table inside the header lines has no description", "| A |\n|-|\n| 1 |", true, {"A"}, {"1"}, ""},
  };
  for (const auto& c : cases) {
    auto t = parseTableFromComment(c.body);
    // ASSERT ends the whole test at the first case whose outcome is wrong, while the EXPECT lines
    // below let the remaining cases run.
    ASSERT_EQ(t.has_value(), c.found) << c.name;
    // Cases without a table stop here, so their heads, ids and description are never compared.
    if (!t) continue;
    EXPECT_EQ(t->Heads.items(), c.heads) << c.name;
    EXPECT_EQ(joinedCells(*t), c.ids) << c.name;
    EXPECT_EQ(t->Description, c.description) << c.name;
  }
}

// Cells that markdown or the line format could mangle: each must stay in its own column, read back as the
// row's posted identity, and render again to the same text.
TEST(TableRoundTrip, AwkwardCells) {
  const std::vector<std::string> awkward = {
      "<1.2.3 || >=2.0.0 <2.1.0",
      "already \\| escaped",
      "back\\slash\\",
      "  leading and trailing  ",
      "\ttabs\t",
      "line\nfeed",
      "crlf\r\nend",
      "lone\rreturn",
      "",
      "caf\xc3\xa9 \xe2\x82\xac",
      "*bold_ <b>x</b>",
      "|",
      "trailing pipe|",
  };
  for (const auto& cell : awkward) {
    // The awkward text is tried as a head, as a first cell followed by another cell, and as a last
    // cell followed by the marker. A cell ending in a backslash depends on the space written
    // before the next pipe: without it the two would read as an escaped pipe.
    CommentTable t = table("desc", {cell, "Second"}, {row({cell, "x"}), row({"y", cell}, true)});
    std::string rendered = ToMarkdownTable(t);
    auto back = parseTableFromComment(commentHeader("from", "uid") + rendered);
    ASSERT_TRUE(back) << cell;
    // An unescaped pipe or a raw line feed in the cell would change this count or break the head
    // line apart.
    ASSERT_EQ(back->Heads.size(), 2u) << cell;
    ASSERT_EQ(back->Records.size(), 2u) << cell;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(back->Records[i].Columns.size(), 2u) << cell;
      // The comparison is with postedColumnsID, not ColumnsID, because rendering trims outer white
      // space and turns line ends into "<br>", so some cells do not come back as they went in.
      EXPECT_EQ(back->Records[i].ColumnsID(), postedColumnsID(t.Records[i])) << cell;
    }
    // The read-back table renders to the same text (markers aside: read-back rows are open).
    back->Records[1].resolved = true;
    // This holds because a second pass changes nothing more: "\|" reads back as "|" and is escaped
    // again, and "<br>" passes through as it is. Separator runs are sized from the escaped head,
    // so they match too.
    EXPECT_EQ(ToMarkdownTable(*back), rendered) << cell;
  }
}

TEST(PostedColumnsID, PlainCellsKeepTheirIdentity) {
  EXPECT_EQ(postedColumnsID(row({"a", "b"})), row({"a", "b"}).ColumnsID());
  // Outer spaces are gone after the round trip, while the pipe is escaped on writing and restored
  // on reading.
  EXPECT_EQ(postedColumnsID(row({" a ", "x|y"})), row({"a", "x|y"}).ColumnsID());
  // CRLF counts as one line end and gives a single "<br>", the same as the lone carriage return
  // below.
  EXPECT_EQ(postedColumnsID(row({"l\r\nf"})), row({"l<br>f"}).ColumnsID());
  EXPECT_EQ(postedColumnsID(row({"l\rf"})), row({"l<br>f"}).ColumnsID());
  // A mention is compared without what silences it, as tables of earlier versions hold none.
  EXPECT_EQ(postedColumnsID(row({"@types/node"})), row({"@types/node"}).ColumnsID());
}

// Mentions are written so that nobody is notified, and read back as they were.
TEST(Mentions, SilencedAndReadBack) {
  const std::string zwj = "\xe2\x80\x8d";
  // Together with the reporter in the header, this puts a mention in each place that is silenced:
  // header, description, head and cell.
  CommentTable t = table("ping @octo-org/team", {"@H"}, {row({"@types/node"}), row({"me@example.com"})});
  const std::string body = commentHeader("@scanner", "u") + ToMarkdownTable(t);
  // The three searches look for the unbroken start of the reporter's, the description's and the
  // cell's mention. The e-mail address holds "@e", so it cannot trip them.
  EXPECT_EQ(body.find("@s"), std::string::npos) << body;
  EXPECT_EQ(body.find("@o"), std::string::npos) << body;
  EXPECT_EQ(body.find("@t"), std::string::npos) << body;
  // The zero width joiner goes directly after the "@", which breaks the mention without showing.
  EXPECT_NE(body.find("@" + zwj + "types/node"), std::string::npos) << body;
  EXPECT_NE(body.find("me@example.com"), std::string::npos) << "an e-mail address is no mention";
  auto back = parseTableFromComment(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Description, t.Description);
  EXPECT_EQ(back->Heads, t.Heads);
  EXPECT_EQ(back->Records[0].Columns, t.Records[0].Columns);
  EXPECT_EQ(parseUIDAndFrom(body)->from, "@scanner");
  // Rendering what was read back gives the same text again.
  EXPECT_EQ(commentHeader(parseUIDAndFrom(body)->from, "u") + ToMarkdownTable(*back), body);
}

TEST(ParseUIDAndFrom, OnlyTheWholeHeaderAtTheStart) {
  // Having the third line by itself lets the cases end it without a line feed, put CRLF before it
  // or add text after it, none of which commentHeader can produce.
  const std::string managed = "<!-- Comment managed by Quillmark, do not modify! -->";
  struct Case {
    const char* name;
    std::string body;
    bool found;
    std::string uid, from;
  } cases[] = {
      {"as written", commentHeader("Scanner X", "abc-1") + "text", true, "abc-1", "Scanner X"},
      {"CRLF line ends", "#### Automated PR Comment From Scanner X\r\n<!-- abc-1 -->\r\n" + managed + "\r\n",
       true, "abc-1", "Scanner X"},
      {"header alone without its last line feed", "#### Automated PR Comment From s\n<!-- u -->\n" + managed,
       true, "u", "s"},
      {"empty reporter", commentHeader("", "u"), true, "u", ""},
      {"a reporter holding an HTML comment", commentHeader("x <!-- other --> y", "u"), true, "u",
       "x <!-- other --> y"},
      {"a uid holding \" -->\"", "#### Automated PR Comment From s\n<!-- a --> b -->\n" + managed + "\n",
       true, "a --> b", "s"},
      {"no header", "no header", false, "", ""},
      {"quoted in a code block", "```\n" + commentHeader("s", "u") + "```\n| x |\n|-|\n", false, "", ""},
      {"quoted after text", "> see\n" + commentHeader("s", "u"), false, "", ""},
      {"without its third line", "#### Automated PR Comment From s\n<!-- u -->\ntext", false, "", ""},
      {"third line continued", "#### Automated PR Comment From s\n<!-- u -->\n" + managed + " yes", false, "",
       ""},
  };
  for (const auto& c : cases) {
    // Text may follow the header but not precede it, so a comment that merely quotes a Quillmark
    // header, in a code block or after other text, is not taken for one.
    auto h = parseUIDAndFrom(c.body);
    ASSERT_EQ(h.has_value(), c.found) << c.name;
    if (!h) continue;
    EXPECT_EQ(h->uid, c.uid) << c.name;
    EXPECT_EQ(h->from, c.from) << c.name;
  }
}

TEST(FitsCommentHeader, WhatAHeaderCannotCarry) {
  EXPECT_TRUE(fitsCommentHeader("sast-1", "Vextrel"));
  // "->" after a single dash does not end an HTML comment, so it is allowed, and so is an empty
  // reporter.
  EXPECT_TRUE(fitsCommentHeader("a-b->c", ""));
  for (const char* bad : {"a\nb", "a\r", "x-->", "<!--x"}) {
    // Each bad text is tried in both places, since uid and reporter are checked alike.
    EXPECT_FALSE(fitsCommentHeader(bad, "f")) << bad;
    EXPECT_FALSE(fitsCommentHeader("u", bad)) << bad;
  }
}

TEST(IsIssueTableValid, Warnings) {
  kit::testsupport::MockLogger mock;
  // The warnings go to the default logger, so it is swapped for the mock and must be put back
  // before the mock goes out of scope. The checks in between are EXPECT, which do not leave the
  // test early and so cannot skip the restore.
  auto previous = kit::log::replaceDefault(mock.entry());
  CommenterIssue ok{"u", "", 0, "f", "table", "", table("", {"A"}, {row({"1"})})};
  CommenterIssue none{"u", "", 0, "f", "table", "", std::nullopt};
  CommenterIssue noRows{"u", "", 0, "f", "table", "", table("", {"A"}, {})};
  // Both rows have the wrong width, 2 and 0 against 1 head, but the check returns at the first
  // mismatch and so warns once.
  CommenterIssue wide{"u", "", 0, "f", "table", "", table("", {"A"}, {row({"1", "2"}), row({})})};
  EXPECT_TRUE(isIssueTableValid(ok));
  EXPECT_FALSE(isIssueTableValid(none));
  EXPECT_FALSE(isIssueTableValid(noRows));
  EXPECT_FALSE(isIssueTableValid(wide));
  kit::log::replaceDefault(previous);
  auto logs = mock.GetLogs();
  // One warning for each rejected issue, in call order, and none for the valid one. It is an
  // ASSERT because the lines below index into the list.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_NE(logs[0].find("WARNING: Empty table records of issue u from f\n"), std::string::npos);
  EXPECT_NE(logs[2].find(
                "WARNING: The record column count does not match the head count of issue u from f: 2 vs 1"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmark
