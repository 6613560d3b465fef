// Comment bodies within GitHub's size limit: which table rows are left out and the line that says so,
// the description cut when nothing else helps, and "string" comments cut at a character boundary.
#include "adapters/quillmark/body_limit.h"

#include <gtest/gtest.h>

#include "adapters/quillmark/table.h"

namespace quillmark {
namespace {

const std::string kHeader = commentHeader("deps", "T");

Record row(const std::string& cell, bool resolved) {
  Record r;
  r.Columns = kit::base::List<std::string>({cell});
  r.resolved = resolved;
  return r;
}

TEST(TableCommentBody, LeavesOutResolvedRowsFirstThenOpenRowsFromTheEnd) {
  // Rows a and c are resolved; each case's limit is the exact size of the body it expects.
  CommentTable t;
  t.Description = "Vulnerable dependencies";
  t.Heads = kit::base::List<std::string>({"Package"});
  // Rows longer than the line under the table, named by their first letter.
  for (auto [name, resolved] :
       {std::pair{'a', true}, {'b', false}, {'c', true}, {'d', false}, {'e', false}}) {
    t.Records.push_back(row(std::string(100, name), resolved));
  }
  struct Case {
    const char* name;
    std::string shown;  // the rows the body keeps
    std::string note;
  } cases[] = {
      {"everything fits", "abcde", ""},
      {"the oldest resolved row goes first", "bcde", ""},
      {"then the other resolved rows", "bde", ""},
      {"then open rows from the end", "bd",
       "\n_1 open row not shown: the comment has reached GitHub's size limit._\n"},
      {"down to none", "", "\n_3 open rows not shown: the comment has reached GitHub's size limit._\n"},
  };
  for (const auto& c : cases) {
    std::string want = kHeader + markdownTableTop(t);
    for (const auto& r : t.Records) {
      if (c.shown.find(r.Columns[0][0]) != std::string::npos) want += markdownTableRow(r);
    }
    want += c.note;
    EXPECT_EQ(tableCommentBody(kHeader, t, want.size()), want) << c.name;
    // One byte less leaves out more.
    EXPECT_LT(tableCommentBody(kHeader, t, want.size() - 1).size(), want.size()) << c.name;
    // The line under the table is not read back as a row.
    auto back = parseTableFromComment(want);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->Description, t.Description) << c.name;
    std::string ids;
    for (const auto& r : back->Records) ids += r.Columns[0].substr(0, 1);
    EXPECT_EQ(ids, c.shown) << c.name;
  }
}

TEST(TableCommentBody, CutsTheDescriptionWhenNoRowIsLeft) {
  CommentTable t;
  t.Description = "caf\xc3\xa9" + std::string(200, '.');
  t.Heads = kit::base::List<std::string>({"P"});
  t.Records.push_back(row("x", false));
  CommentTable cut = t;
  cut.Description = "caf";
  const std::string note = "\n_1 open row not shown: the comment has reached GitHub's size limit._\n";
  const std::string want = kHeader + markdownTableTop(cut) + note;
  // One byte more than the cut body: the description would end inside "é", so it ends before it.
  EXPECT_EQ(tableCommentBody(kHeader, t, want.size() + 1), want);
}

TEST(StringCommentBody, CutsAtACharacterBoundary) {
  const std::string cutLine = "\n\n_The comment was cut here: it has reached GitHub's size limit._";
  const std::string comment = "ab\xe2\x82\xac" + std::string(200, '.');  // "ab€...."
  struct Case {
    std::size_t limit;
    std::string want;
  } cases[] = {
      {kHeader.size() + comment.size(), kHeader + comment},
      {kHeader.size() + 6 + cutLine.size(), kHeader + "ab\xe2\x82\xac." + cutLine},
      {kHeader.size() + 4 + cutLine.size(), kHeader + "ab" + cutLine},  // would end inside "€"
      {kHeader.size() + 2 + cutLine.size(), kHeader + "ab" + cutLine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringCommentBody(kHeader, comment, c.limit), c.want) << c.limit;
  }
  // Mentions are silenced in what is posted, as it stands once cut: a code span the cut leaves open no
  // longer hides one from GitHub, and the joiner counts against the limit.
  const std::string span = "`@team " + std::string(300, '.') + "`";
  EXPECT_EQ(stringCommentBody(kHeader, span, kHeader.size() + span.size()), kHeader + span);
  EXPECT_EQ(stringCommentBody(kHeader, span, kHeader.size() + 100 + cutLine.size()),
            kHeader + "`@\xe2\x80\x8dteam " + std::string(90, '.') + cutLine);
}

}  // namespace
}  // namespace quillmark
