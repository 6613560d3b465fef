// quillmark on a pull request others write on too: two runs at once, second comments of one uid, a person
// who took the bot's name, pipelines that each speak for their own reporters, the table of findings outside
// the diff, and stale threads resolved several to a request.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;
using quillmark::commentHeader;

const std::string kCreatedT = "Created issue comment table for Issues Id T\n";

// The duplicates a run's summary counts.
int duplicatesRemoved(const std::string& out) {
  int n = 0;
  RE2::PartialMatch(out, R"(summary: .* (\d+) duplicates? removed)", &n);
  return n;
}

class CrowdedTest : public QuillmarkTest {
 protected:
  // The threads that are still open.
  std::vector<github_sim::ReviewThread> openThreads() const {
    std::vector<github_sim::ReviewThread> out;
    for (auto& t : threads()) {
      if (!t.resolved) out.push_back(t);
    }
    return out;
  }

  void together(const char* method, const char* path) {
    github_sim::FailureRule rule;
    rule.method = method;
    rule.path = path;
    rule.kind = "together";
    rule.count = 2;
    rule.stallMs = 20000;
    addRule(rule);
  }
};

// Two runs at once both list an empty pull request (the simulator answers their listings together) and both
// post everything. Each then looks again for what it wrote and removes the later comment of each uid, so
// the pull request settles on one thread per finding and one table comment, and no line of either run says
// "resolved" of a duplicate. A third run has nothing to do.
TEST_F(CrowdedTest, TwoRunsAtOnceSettleOnOneCommentPerUid) {
  together("POST", "graphql$");
  together("GET", "/issues/7/comments$");
  const json issues =
      json::array({stringIssue("sast-0", "src/a.c", 3, "x"), stringIssue("sast-1", "src/a.c", 4, "y"),
                   stringIssue("sast-2", "src/a.c", 5, "z"), tableIssue("T", {"P"}, {{"libxml"}})});
  auto [a, b] = runTogether(state(issues), state(issues));
  EXPECT_EQ(a.exitCode, 0) << a.out;
  EXPECT_EQ(b.exitCode, 0) << b.out;
  EXPECT_EQ(a.out.find("resolved review comment"), std::string::npos) << a.out;
  EXPECT_EQ(b.out.find("resolved review comment"), std::string::npos) << b.out;
  // Both posted all four; the four second ones are gone, each removed once.
  EXPECT_EQ(duplicatesRemoved(a.out) + duplicatesRemoved(b.out), 4) << a.out << b.out;
  EXPECT_EQ(threads().size(), 3u);
  EXPECT_EQ(openThreads().size(), 3u);
  EXPECT_EQ(comments().size(), 1u);

  const std::size_t before = sim->Requests().size();
  auto third = run(state(issues));
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(third.out, "issue comment T unchanged\n" + summary());
  EXPECT_TRUE(writes(before).empty());
}

// Second threads and table comments of one uid found at the start are removed, never "resolved": the oldest
// is kept. A second thread that someone replied in is resolved instead of deleted, and one deleted
// meanwhile is fine. Of two outdated threads of one uid, one is resolved as outdated threads are, the other
// removed. Once the issues are gone, the threads kept are resolved as ever.
TEST_F(CrowdedTest, DuplicatesAreRemovedAndTheOldestKept) {
  const json issues =
      json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y"),
                   stringIssue("C", "src/a.c", 5, "z"), tableIssue("T", {"P"}, {{"libxml"}})});
  ASSERT_EQ(run(state(issues)).exitCode, 0);
  // What a second run at the same time would have left: the same comments once more.
  const auto first = threads();
  std::vector<std::string> second;
  for (int i = 0; i < 3; ++i)
    second.push_back(addThread(first[i].comments[0].body, "quillmark-bot", "src/a.c", 3 + i));
  ASSERT_TRUE(sim->ReplyToThread(second[0], "Same as above?", "alice").ok());
  auto secondT = sim->AddIssueComment({"octo", "app", 7, comments().at(0).body, "quillmark-bot"});
  ASSERT_TRUE(secondT.ok());
  std::string outdated[2];
  for (auto& id : outdated) {
    id = addThread(commentHeader("scanner", "Z") + "on an older head", "quillmark-bot", "src/a.c", 8);
    ASSERT_TRUE(sim->MarkThread(id, std::nullopt, true).ok());
  }
  // Someone deletes C's second thread just before the run does.
  github_sim::FailureRule rule;
  rule.method = "DELETE";
  rule.path = "/pulls/comments/";
  rule.kind = "deleted_meanwhile";
  rule.after = 2;
  addRule(rule);

  auto r = run(state(issues));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "issue comment T unchanged\nremoved a duplicate review comment Z (thread " + outdated[1] +
                       ")\nremoved a duplicate review comment A by resolving its thread " + second[0] +
                       ", as someone replied in it\nremoved a duplicate review comment B (thread " +
                       second[1] + ")\nremove review comment C (thread " + second[2] +
                       "): removed meanwhile\nremoved a duplicate issue comment T(" +
                       std::to_string(secondT.value) + ")\nresolved review comment Z\n" +
                       summary({.resolved = 1, .duplicates = 4}));
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_EQ(openThreads().size(), 3u);
  EXPECT_EQ(threads().size(), 5u);  // the replied one and the outdated one stay, resolved

  auto gone = run(state(json::array()));
  EXPECT_EQ(gone.out,
            "updated issue comment T\nresolved review comment A\nresolved review comment B\n"
            "resolved review comment C\n" +
                summary({.resolved = 3, .tables = 1}));
}

// A comment is Quillmark's own only when the token's user wrote it, login and kind: with an app's token
// (scanner-app[bot]) a person named scanner-app, and with a person's token a bot of that name, are someone
// else. Their thread beginning with a finding's header does not stop the finding from being posted, and
// their table comment is never rewritten.
TEST_F(CrowdedTest, ALoginAndItsKind) {
  struct Case {
    const char* token;  // the token's user
    const char* other;  // who else wrote the header
  } cases[] = {{"scanner-app[bot]", "scanner-app"}, {"scanner-app", "scanner-app[bot]"}};
  const json issues =
      json::array({stringIssue("sast-1", "src/a.c", 3, "SQL injection"), tableIssue("T", {"P"}, {{"a"}})});
  for (const auto& c : cases) {
    start({});
    sim->SetLogin(c.token);
    const std::string thread = commentHeader("scanner", "sast-1") + "not a problem";
    const std::string table =
        commentHeader("deps", "T") + "d\n| P | Resolved |\n|---|---|\n| mine | :grey_exclamation: |\n";
    addThread(thread, c.other, "src/a.c", 3);
    ASSERT_TRUE(sim->AddIssueComment({"octo", "app", 7, table, c.other}).ok());
    auto r = run(state(issues));
    EXPECT_EQ(r.exitCode, 0) << c.token;
    EXPECT_EQ(r.out, created("sast-1", "src/a.c", 3) + kCreatedT + summary({.posted = 2})) << c.token;
    auto gone = run(state(json::array()));
    EXPECT_EQ(gone.out, "updated issue comment T\nresolved review comment sast-1\n" +
                            summary({.resolved = 1, .tables = 1}))
        << c.token;
    ASSERT_EQ(threads().size(), 2u) << c.token;
    EXPECT_EQ(threads()[0].comments[0].body, thread) << c.token;
    EXPECT_FALSE(threads()[0].resolved) << c.token;
    ASSERT_EQ(comments().size(), 2u) << c.token;
    EXPECT_EQ(comments()[0].body, table) << c.token;
  }
}

// Two pipelines (SAST and dependencies) run quillmark with one token, each naming its reporters: a run
// reconciles only the comments of its own reporters, so a SAST stage that found nothing (or failed) resolves
// its own threads and table rows and leaves the dependencies' alone, and each keeps a table of findings
// outside the diff of its own. An issue from a reporter the run does not speak for is skipped.
TEST_F(CrowdedTest, PipelinesSpeakForTheirReporters) {
  auto pipeline = [this](const std::string& reporter, json issues) {
    json s = state(std::move(issues));
    s["commenter"]["reporters"] = json::array({reporter});
    return s;
  };
  const json sast = json::array({withFrom(stringIssue("S", "src/a.c", 3, "x"), "sast"),
                                 withFrom(stringIssue("S-OUT", "src/a.c", 99, "off"), "sast"),
                                 withFrom(stringIssue("X", "src/a.c", 4, "x"), "other")});
  const json deps = json::array({withFrom(stringIssue("D", "src/a.c", 5, "y"), "deps"),
                                 withFrom(stringIssue("D-OUT", "src/a.c", 98, "off"), "deps"),
                                 tableIssue("T", {"P"}, {{"libxml"}})});
  const std::string other =
      "the issue \"X\" from \"other\" is not from one of the reporters of commenter.reporters, skipping it\n";
  struct Run {
    json state;
    std::string out;
  } runs[] = {
      {pipeline("sast", sast), other + created("S", "src/a.c", 3) + listed("S-OUT", "src/a.c", 99) +
                                   "Created the comment of findings outside the diff\n" +
                                   summary({.posted = 1, .tables = 1, .outside = 1, .skipped = 1})},
      {pipeline("deps", deps), created("D", "src/a.c", 5) + listed("D-OUT", "src/a.c", 98) + kCreatedT +
                                   "Created the comment of findings outside the diff\n" +
                                   summary({.posted = 2, .tables = 1, .outside = 1})},
      // The SAST stage found nothing this time.
      {pipeline("sast", json::array()),
       "updated the comment of findings outside the diff\nresolved review comment S\n" +
           summary({.resolved = 1, .tables = 1})},
      {pipeline("deps", deps), "issue comment T unchanged\n" + listed("D-OUT", "src/a.c", 98) +
                                   "the comment of findings outside the diff is unchanged\n" +
                                   summary({.outside = 1})},
  };
  for (const auto& r : runs) {
    auto result = run(r.state);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, r.out);
  }
  ASSERT_EQ(openThreads().size(), 1u);
  EXPECT_NE(openThreads()[0].comments[0].body.find("<!-- D -->"), std::string::npos);
  ASSERT_EQ(comments().size(), 3u);
  EXPECT_NE(comments()[0].body.find("| sast | src/a.c | 99 | off | :white_check_mark: |"), std::string::npos)
      << comments()[0].body;
  EXPECT_NE(comments()[2].body.find("| deps | src/a.c | 98 | off | :grey_exclamation: |"), std::string::npos)
      << comments()[2].body;
}

// Findings on lines the pull request does not change are listed in one comment of Quillmark's own, collapsed,
// reconciled as table comments are: unchanged on a re-run, a row marked resolved once its finding is gone.
// With commenter.outsideDiff "log" each is a warning instead, and no comment is made.
TEST_F(CrowdedTest, TheTableOfFindingsOutsideTheDiff) {
  const json in = stringIssue("IN", "src/a.c", 3, "x");
  const json o1 = stringIssue("O1", "src/a.c", 40, "Use of strcpy\nA longer explanation.");
  const json o2 = stringIssue("O2", "src/a.c", 41, "\n**High**: ask @alice | or bob");
  const std::string row1 = "| scanner | src/a.c | 40 | Use of strcpy | ";
  const std::string row2 =
      "| scanner | src/a.c | 41 | **High**: ask @\xe2\x80\x8d"
      "alice \\| or bob | ";
  const std::string open = ":grey_exclamation: |\n", done = ":white_check_mark: |\n";
  struct Run {
    json issues;
    std::string out;
    std::string summaryLine;  // of the <details> block
    std::string rows;
  } runs[] = {
      {json::array({in, o1, o2}),
       created("IN", "src/a.c", 3) + listed("O1", "src/a.c", 40) + listed("O2", "src/a.c", 41) +
           "Created the comment of findings outside the diff\n" +
           summary({.posted = 1, .tables = 1, .outside = 2}),
       "2 findings", row1 + open + row2 + open},
      {json::array({in, o1, o2}),
       listed("O1", "src/a.c", 40) + listed("O2", "src/a.c", 41) +
           "the comment of findings outside the diff is unchanged\n" + summary({.outside = 2}),
       "2 findings", row1 + open + row2 + open},
      {json::array({in, o2}),
       listed("O2", "src/a.c", 41) + "updated the comment of findings outside the diff\n" +
           summary({.tables = 1, .outside = 1}),
       "1 finding", row1 + done + row2 + open},
  };
  for (const auto& r : runs) {
    auto result = run(state(r.issues));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, r.out);
    ASSERT_EQ(comments().size(), 1u);
    const std::string body = comments()[0].body;
    const std::string top = commentHeader("Quillmark", "outside-the-diff --><!-- all reporters") +
                            "<details>\n<summary>" + r.summaryLine +
                            " on lines this pull request does not change</summary>\n";
    EXPECT_EQ(body.substr(0, top.size()), top) << body;
    EXPECT_NE(body.find("| Reporter | File | Line | Finding | Resolved |\n"), std::string::npos) << body;
    EXPECT_NE(body.find(r.rows), std::string::npos) << body;
    EXPECT_EQ(body.substr(body.size() - 13), "\n\n</details>\n") << body;
  }

  start({});
  json st = state(json::array({in, o1}));
  st["commenter"]["outsideDiff"] = "log";
  auto logged = run(st);
  EXPECT_EQ(logged.out,
            created("IN", "src/a.c", 3) +
                "Error while creating PR review comment for Issue Id O1: the issue was discovered outside "
                "the diff for this Pull Request\n" +
                summary({.posted = 1, .outside = 1}));
  EXPECT_TRUE(comments().empty());
}

// Stale threads are resolved after the new findings are posted, several in one request (each under an alias
// of its own), which is one write; one deleted meanwhile fails alone.
TEST_F(CrowdedTest, ResolvesGoSeveralToARequest) {
  ASSERT_EQ(run(state(json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y"),
                                   stringIssue("C", "src/a.c", 5, "z")})))
                .exitCode,
            0);
  const std::string a = threads().at(0).id;
  github_sim::FailureRule rule;
  rule.method = "POST";
  rule.path = "graphql$";
  rule.kind = "deleted_meanwhile";
  rule.after = 1;  // the listing goes through; the resolves come next
  addRule(rule);
  const std::size_t before = sim->Requests().size();
  auto r = run(state(json::array({stringIssue("NEW", "src/a.c", 6, "w")})));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            created("NEW", "src/a.c", 6) + "resolve review comment " + a +
                " skipped, deleted meanwhile: GraphQL Resole Review Comments - GitHub answered with errors: "
                "Could not resolve to a node with the global id of '" +
                a + "' (NOT_FOUND) (POST /graphql)\nresolved review comment B\nresolved review comment C\n" +
                summary({.posted = 1, .resolved = 2}));
  auto w = writes(before);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].path, "/repos/octo/app/pulls/7/reviews");
  const std::string mutation = json::parse(w[1].body).at("query");
  int fields = 0;
  for (std::size_t at = 0; (at = mutation.find("resolveReviewThread(", at)) != std::string::npos; ++at)
    ++fields;
  EXPECT_EQ(fields, 3) << mutation;
}

}  // namespace
