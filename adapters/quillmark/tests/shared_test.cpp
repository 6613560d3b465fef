// quillmark on a pull request it shares with people and other bots: only its own threads and comments
// (the whole header at the start, written by the token's user) are changed or count as posted; headers,
// rows and tables read back as they were written, whatever the issues hold; mentions notify nobody.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;
using quillmark::commentHeader;

const std::string kCreatedA = "Created review comment for Issue Id A on src/a.c:L3\n";
const std::string kCreatedT = "Created issue comment table for Issues Id T\n";

json withUID(json issue, const std::string& uid) {
  issue["uid"] = uid;
  return issue;
}

// Threads and comments of others are never resolved or rewritten, and never keep an issue from being
// posted, whatever header they quote: in a code block, after other text, or whole at their start.
TEST_F(QuillmarkTest, OnlyItsOwnCommentsAndThreads) {
  const std::string quoted = "```\n" + commentHeader("deps", "T") +
                             "```\nMine:\n| Package | Note |\n|---|---|\n" + "| zlib | fine |\n";
  struct Case {
    const char* name;
    bool thread;  // else a conversation comment
    std::string body;
    const char* user;
    json issues;
    std::string out;
  } cases[] = {
      {"a person quoting the header in a code block, with a table of their own", false, quoted, "alice",
       json::array({tableIssue("T", {"Package"}, {{"zlib"}})}), kCreatedT},
      {"a person's comment that begins with the header", false,
       commentHeader("deps", "T") +
           "Vulnerable dependencies\n| P | Resolved |\n|---|---|\n| x | :grey_exclamation: |\n",
       "alice", json::array({tableIssue("T", {"P"}, {{"a"}})}), kCreatedT},
      {"another bot writing the header", false,
       commentHeader("deps", "T") +
           "Vulnerable dependencies\n| P | Resolved |\n|---|---|\n| x | :grey_exclamation: |\n",
       "other-bot[bot]", json::array(), ""},
      {"a person's thread quoting the header's lines", true,
       "> #### Automated PR Comment From scanner\n> <!-- sast-9 -->\nNot a problem here.", "bob",
       json::array(), ""},
      {"a person's thread that begins with the header", true, commentHeader("scanner", "A") + "copied", "bob",
       json::array({stringIssue("A", "src/a.c", 3, "x")}), kCreatedA},
  };
  for (const auto& c : cases) {
    start({});
    if (c.thread) {
      addForeignThread(c.body, c.user);
    } else {
      ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, c.body, c.user}).ok());
    }
    for (int i = 0; i < 2; ++i) {
      auto r = run(state(c.issues));
      EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.out;
      // The second run finds what the first posted, unchanged.
      const bool posts = !c.out.empty();
      EXPECT_EQ(r.out, i == 0 ? c.out + summary({.posted = posts ? 1 : 0})
                              : (c.out == kCreatedT ? "issue comment T unchanged\n" : "") + summary())
          << c.name;
    }
    if (c.thread) {
      EXPECT_EQ(threads().at(0).comments.at(0).body, c.body) << c.name;
      EXPECT_FALSE(threads()[0].resolved) << c.name;
    } else {
      EXPECT_EQ(comments().at(0).body, c.body) << c.name;
    }
  }
}

// A bot's login reads "name[bot]" in REST and as GraphQL's viewer, but "name" as GraphQL's author: its own
// threads and comments are recognised all the same.
TEST_F(QuillmarkTest, RecognisesItsOwnAsABot) {
  sim->SetLogin("quillmark[bot]");
  const json issues = json::array({stringIssue("A", "src/a.c", 3, "x"), tableIssue("T", {"P"}, {{"a"}})});
  struct Run {
    json issues;
    std::string out;
  } runs[] = {
      {issues, kCreatedA + kCreatedT + summary({.posted = 2})},
      {issues, "issue comment T unchanged\n" + summary()},
      {json::array(),
       "updated issue comment T\nresolved review comment A\n" + summary({.resolved = 1, .tables = 1})},
  };
  for (const auto& r : runs) {
    auto result = run(state(r.issues));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, r.out);
  }
  EXPECT_EQ(threads().size(), 1u);
  EXPECT_TRUE(threads().at(0).resolved);
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_NE(comments()[0].body.find("| a | :white_check_mark: |"), std::string::npos) << comments()[0].body;
}

// What the header carries reads back as written: an empty reporter is recognised, a uid or reporter that
// would break the header is skipped with a warning, and of two issues of one type with the same uid the
// first is kept. Three runs on the same issues post each issue once.
TEST_F(QuillmarkTest, HeadersReadBackAsWritten) {
  const json a = stringIssue("A", "src/a.c", 3, "first");
  const json t = tableIssue("T", {"P"}, {{"a"}});
  json noFrom = a;
  noFrom.erase("from");
  auto skipped = [](const std::string& uid, const std::string& from) {
    return "the issue " + uid + " from " + from +
           " cannot be written into a comment header (a line break, \"<!--\" or \"-->\" in its uid or "
           "reporter), skipping it\n";
  };
  const std::string twice =
      "more than one \"string\" issue has the uid A: the first is kept, the others are skipped\n"
      "more than one \"table\" issue has the uid T: the first is kept, the others are skipped\n";
  struct Case {
    const char* name;
    json issues;
    std::string first;  // the first run's output
    std::string later;  // the output of the two runs after it
    std::size_t threads, comments;
  } cases[] = {
      {"empty reporters", json::array({withFrom(a, ""), withFrom(t, "")}),
       kCreatedA + kCreatedT + summary({.posted = 2}), "issue comment T unchanged\n" + summary(), 1, 1},
      {"an absent reporter", json::array({noFrom}), kCreatedA + summary({.posted = 1}), summary(), 1, 0},
      {"a uid holding a line feed", json::array({withUID(a, "A\nB"), withUID(t, "T\n")}),
       skipped(R"("A\nB")", R"("scanner")") + skipped(R"("T\n")", R"("deps")") + summary({.skipped = 2}),
       skipped(R"("A\nB")", R"("scanner")") + skipped(R"("T\n")", R"("deps")") + summary({.skipped = 2}), 0,
       0},
      {"a reporter holding an HTML comment", json::array({withFrom(a, "x <!-- other-uid -->")}),
       skipped(R"("A")", R"("x <!-- other-uid -->")") + summary({.skipped = 1}),
       skipped(R"("A")", R"("x <!-- other-uid -->")") + summary({.skipped = 1}), 0, 0},
      {"two issues of one type with the same uid",
       json::array({a, stringIssue("A", "src/a.c", 4, "second"), t, tableIssue("T", {"P"}, {{"b"}})}),
       twice + kCreatedA + kCreatedT + summary({.posted = 2, .skipped = 2}),
       twice + "issue comment T unchanged\n" + summary({.skipped = 2}), 1, 1},
  };
  for (const auto& c : cases) {
    start({});
    for (int i = 0; i < 3; ++i) {
      auto r = run(state(c.issues));
      EXPECT_EQ(r.exitCode, 0) << c.name;
      EXPECT_EQ(r.out, i == 0 ? c.first : c.later) << c.name << " run " << i + 1;
    }
    EXPECT_EQ(threads().size(), c.threads) << c.name;
    EXPECT_EQ(comments().size(), c.comments) << c.name;
    if (!threads().empty()) {
      EXPECT_NE(threads()[0].comments[0].body.find("first"), std::string::npos) << c.name;
    }
    if (!comments().empty()) {
      EXPECT_NE(comments()[0].body.find("| a |"), std::string::npos) << c.name;
    }
  }
}

// The table comment T with heads P and V, as Quillmark writes it: a blank line after the description.
std::string tableBody(const std::string& description, const std::string& rows) {
  return commentHeader("deps", "T") + description + "\n\n| P | V | Resolved |\n|---|---|----------|\n" + rows;
}

// The same as earlier versions wrote it: the head line right after the description.
std::string earlierTableBody(const std::string& description, const std::string& rows) {
  return commentHeader("deps", "T") + description + "\n| P | V | Resolved |\n|---|---|----------|\n" + rows;
}

// Rows are told apart by their cells and counted, the table is found below a description that looks like
// one, an issue reported without rows resolves every row, and tables of earlier versions are matched by
// their cells.
TEST_F(QuillmarkTest, TableRowsAcrossRuns) {
  using Rows = std::vector<std::vector<std::string>>;
  const std::string open = ":grey_exclamation:", done = ":white_check_mark:";
  const std::string lookalike = "Severity summary:\n| critical | high |\nDetails below.";
  struct Case {
    const char* name;
    std::string seeded;  // a comment of an earlier version, by the token's user; "" for none
    std::string description;
    std::vector<Rows> runs;  // the issue's rows on each run
    std::string rows;        // the comment's rows after the last run
  } cases[] = {
      {"cells that only split differently",
       "",
       "d",
       {{{"CVE-2023-1", "23"}}, {{"CVE-2023-12", "3"}}},
       "| CVE-2023-1 | 23 | " + done + " |\n| CVE-2023-12 | 3 | " + open + " |\n"},
      {"the same row twice",
       "",
       "d",
       {{{"a", "1"}, {"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"a", "1"}, {"b", "2"}}},
       "| a | 1 | " + open + " |\n| a | 1 | " + open + " |\n| b | 2 | " + open + " |\n"},
      {"a row reported twice once shown",
       "",
       "d",
       {{{"a", "1"}}, {{"a", "1"}, {"a", "1"}}},
       "| a | 1 | " + open + " |\n| a | 1 | " + open + " |\n"},
      {"a row shown twice once reported",
       "",
       "d",
       {{{"a", "1"}, {"a", "1"}}, {{"a", "1"}}},
       "| a | 1 | " + open + " |\n| a | 1 | " + done + " |\n"},
      {"a description that looks like a table",
       "",
       lookalike,
       {{{"a", "1"}}, {{"a", "1"}}},
       "| a | 1 | " + open + " |\n"},
      {"no findings",
       "",
       "d",
       {{{"a", "1"}, {"b", "2"}}, {}},
       "| a | 1 | " + done + " |\n| b | 2 | " + done + " |\n"},
      {"a table of an earlier version",
       earlierTableBody("d", "| CVE-2023-1 | 23 | " + open + " |\n"),
       "d",
       {{{"CVE-2023-1", "23"}}},
       "| CVE-2023-1 | 23 | " + open + " |\n"},
  };
  for (const auto& c : cases) {
    start({});
    if (!c.seeded.empty()) {
      ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, c.seeded, "quillmark-bot"}).ok());
    }
    std::string before = c.seeded;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      auto r = run(state(json::array({tableIssue("T", {"P", "V"}, c.runs[i], c.description)})));
      EXPECT_EQ(r.exitCode, 0) << c.name;
      ASSERT_EQ(comments().size(), 1u) << c.name;
      // The comment is written when its body changes, and only then.
      const bool same = comments()[0].body == before;
      EXPECT_EQ(r.out, i == 0 && c.seeded.empty() ? kCreatedT + summary({.posted = 1})
                       : same                     ? "issue comment T unchanged\n" + summary()
                                                  : "updated issue comment T\n" + summary({.tables = 1}))
          << c.name;
      // The same input gives the same body.
      if (i > 0 && c.runs[i] == c.runs[i - 1]) {
        EXPECT_EQ(comments()[0].body, before) << c.name;
      }
      before = comments()[0].body;
    }
    EXPECT_EQ(comments()[0].body, tableBody(c.description, c.rows)) << c.name;
  }
}

// Neither the reporter nor a finding nor a cell notifies anyone, on the first post or any rewrite; a table
// of an earlier version, whose mention notified, is still matched.
TEST_F(QuillmarkTest, MentionsNotifyNobody) {
  auto mentions = [](const std::string& body) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < body.size(); ++i)
      n += body[i] == '@' && std::isalnum(body[i + 1]) ? 1 : 0;
    return n;
  };
  const json issues = json::array(
      {withFrom(stringIssue("A", "src/a.c", 3, "Use @Override here"), "@scanner"),
       withFrom(tableIssue("T", {"P", "V"}, {{"@types/node", "1.0"}}, "cc @octo-org/security"), "@scanner")});
  ASSERT_EQ(run(state(issues)).out, kCreatedA + kCreatedT + summary({.posted = 2}));
  const std::string table = comments().at(0).body;
  EXPECT_EQ(mentions(threads().at(0).comments.at(0).body), 0) << threads()[0].comments[0].body;
  EXPECT_EQ(mentions(table), 0) << table;
  auto again = run(state(issues));
  EXPECT_EQ(again.out, "issue comment T unchanged\n" + summary());
  EXPECT_EQ(comments()[0].body, table);

  start({});
  ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7,
                                    earlierTableBody("d", "| @types/node | 1.0 | :grey_exclamation: |\n"),
                                    "quillmark-bot"})
                  .ok());
  auto r = run(state(json::array({tableIssue("T", {"P", "V"}, {{"@types/node", "1.0"}}, "d")})));
  EXPECT_EQ(r.out, "updated issue comment T\n" + summary({.tables = 1}));
  EXPECT_EQ(comments().at(0).body,
            tableBody("d", "| @\xe2\x80\x8dtypes/node | 1.0 | :grey_exclamation: |\n"));
}

}  // namespace
