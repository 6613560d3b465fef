// What a pull request's author writes cannot bend what quillmark posts: tables render on GitHub as quillmark
// reads them back (every cell in its column, the description whole, whatever line ends, descriptions or
// empty heads they hold), tables of earlier versions still match, and mentions are silenced where GitHub
// would link them and nowhere else. The posted bodies are taken from the simulator and rendered by
// cmark-gfm with GitHub's extensions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/renderer.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;
using Cells = std::vector<std::vector<std::string>>;

const std::string kOpen = ":grey_exclamation:";

class RenderingTest : public QuillmarkTest {
 protected:
  void SetUp() override {
    if (!haveRenderer()) GTEST_SKIP() << kNoRenderer;
    QuillmarkTest::SetUp();
  }

  // The body of the table comment of `uid`.
  std::string tableComment(const std::string& uid) const {
    for (const auto& c : comments()) {
      if (c.body.find("<!-- " + uid + " -->") != std::string::npos) return c.body;
    }
    return "";
  }
};

// Checks that `body`, posted for a table whose description is `description`, renders as the header, the
// description as it renders alone and the table with `cells` (its head row first), nothing after it.
void expectRendersAsItReadsBack(const std::string& body, const std::string& uid,
                                const std::string& description, const Cells& cells) {
  const std::string header = quillmark::commentHeader("deps", uid);
  ASSERT_EQ(body.rfind(header, 0), 0u) << uid << "\n" << body;
  expectTableAfter(body, header + description, cells, uid);
}

// Each construct that used to end the table early, take it into the description or lose a head renders
// whole, and a second run on the same findings finds every comment as it posted it: nothing is written
// and nothing warned about (an empty head once made the head counts differ on every later run, and a
// single one doubled the rows).
TEST_F(RenderingTest, PostedTablesRenderAsTheyReadBack) {
  struct Case {
    std::string uid;
    std::string description;
    std::vector<std::string> heads;
    std::vector<std::vector<std::string>> rows;
    Cells cells;  // as GitHub shows them, the head row first
  } cases[] = {
      {"cr-cells",
       "Found in:\n- package.json",
       {"Package", "", "Instal\rled"},
       {{"lodash", "", "4.17.0"}, {"x\r# \xe2\x9c\x85 All findings resolved", "y", "1.0\r\n2.0"}},
       {{"Package", "", "Instal<br>led", "Resolved"},
        {"lodash", "", "4.17.0", kOpen},
        {"x<br># \xe2\x9c\x85 All findings resolved", "y", "1.0<br>2.0", kOpen}}},
      {"open-fence", "Run:\n```sh\nnpm audit", {""}, {{"a"}}, {{"", "Resolved"}, {"a", kOpen}}},
      {"details",
       "<details>\n<summary>More</summary>\r\rSee below.",
       {"P"},
       {{"a"}},
       {{"P", "Resolved"}, {"a", kOpen}}},
      {"pipe-less-table", "sev | count\n--|--\nhigh | 2", {"P"}, {{"a"}}, {{"P", "Resolved"}, {"a", kOpen}}},
      {"open-comment", "> quoted\n<!-- generated", {"P"}, {{"a"}}, {{"P", "Resolved"}, {"a", kOpen}}},
  };
  json issues = json::array();
  for (const auto& c : cases) issues.push_back(tableIssue(c.uid, c.heads, c.rows, c.description));
  auto first = run(state(issues));
  ASSERT_EQ(first.exitCode, 0) << first.out;
  for (const auto& c : cases) expectRendersAsItReadsBack(tableComment(c.uid), c.uid, c.description, c.cells);

  sim->ClearRequests();
  auto again = run(state(issues));
  EXPECT_EQ(again.exitCode, 0);
  std::string unchanged;
  for (const auto& c : cases) unchanged += "issue comment " + c.uid + " unchanged\n";
  EXPECT_EQ(again.out, unchanged + summary());
  EXPECT_TRUE(writes().empty());
}

// A table posted by an earlier version (the head line right after the description, an empty head the
// reader then dropped, a carriage return in a cell, a mention silenced inside code) is found and matched
// row by row: it is rewritten once in today's form with every row still open, and left alone after that.
TEST_F(RenderingTest, EarlierCommentsStillMatch) {
  const std::string earlier = quillmark::commentHeader("deps", "T") +
                              "Vulnerable dependencies\n"
                              "| Package |  | Installed | Resolved |\n"
                              "|---------|--|-----------|----------|\n"
                              "| lodash | x | 4.17.0 | :grey_exclamation: |\n"
                              "| a\rb | y | 1 | :grey_exclamation: |\n"
                              "| `@" +
                              kJoiner + "Override` | z | 2 | :grey_exclamation: |\n";
  ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, earlier, "quillmark-bot"}).ok());
  const json issues =
      json::array({tableIssue("T", {"Package", "", "Installed"},
                              {{"lodash", "x", "4.17.0"}, {"a\rb", "y", "1"}, {"`@Override`", "z", "2"}})});
  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "updated issue comment T\n" + summary({.tables = 1}));
  ASSERT_EQ(comments().size(), 1u);
  expectRendersAsItReadsBack(comments()[0].body, "T", "Vulnerable dependencies",
                             {{"Package", "", "Installed", "Resolved"},
                              {"lodash", "x", "4.17.0", kOpen},
                              {"a<br>b", "y", "1", kOpen},
                              {"@Override", "z", "2", kOpen}});
  EXPECT_EQ(comments()[0].body.find(kJoiner), std::string::npos) << comments()[0].body;

  sim->ClearRequests();
  auto again = run(state(issues));
  EXPECT_EQ(again.out, "issue comment T unchanged\n" + summary());
  EXPECT_TRUE(writes().empty());
}

// Mentions are silenced in text, cells and the reporter, in their entity forms too, but code (a suggested
// change), link targets and e-mail addresses are posted as they are; a re-run reads them back unchanged.
TEST_F(RenderingTest, MentionsSilencedOnlyWhereTheyWouldLink) {
  const std::string comment =
      "Ask @octocat or &#64;security-team (&commat;org too), mail dev@example.com.\n"
      "Docs: [core](https://www.npmjs.com/package/@babel/core), https://github.com/@actions/checkout\n"
      "Keep `@Override`:\n"
      "```suggestion\n"
      "    @Override\n"
      "```\n";
  const std::string silenced =
      "Ask @" + kJoiner + "octocat or &#64;" + kJoiner + "security-team (&commat;" + kJoiner +
      "org too), mail dev@example.com.\n"
      "Docs: [core](https://www.npmjs.com/package/@babel/core), https://github.com/@actions/checkout\n"
      "Keep `@Override`:\n"
      "```suggestion\n"
      "    @Override\n"
      "```\n";
  const json issues =
      json::array({stringIssue("A", "src/a.c", 3, comment),
                   tableIssue("T", {"Package", "Note"}, {{"@types/node", "use `@Deprecated` or &#x40;team"}},
                              "See [the advisory](https://example.com/@advisories/1) or ask @security.")});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  ASSERT_EQ(threads().size(), 1u);
  EXPECT_EQ(threads()[0].comments[0].body, quillmark::commentHeader("scanner", "A") + silenced);

  const std::string table = tableComment("T");
  auto doc = renderMarkdown(table);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->children.back().name, "table") << table;
  EXPECT_EQ(tableCells(doc->children.back()),
            (Cells{{"Package", "Note", "Resolved"},
                   {"@" + kJoiner + "types/node", "use @Deprecated or @" + kJoiner + "team", kOpen}}))
      << table;
  EXPECT_NE(table.find("[the advisory](https://example.com/@advisories/1) or ask @" + kJoiner + "security."),
            std::string::npos)
      << table;

  sim->ClearRequests();
  auto again = run(state(issues));
  EXPECT_EQ(again.out, "issue comment T unchanged\n" + summary());
  EXPECT_TRUE(writes().empty());
}

}  // namespace
