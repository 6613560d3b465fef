// quillmark -dry-run, run as a program against a pull request with earlier comments: it makes every read a
// run makes and no write, logs each write it would make and the summary a run would give, exits 0 unless a
// read failed, and leaves the state file as a run does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/state.h"
#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;
using quillmark::commentHeader;

class DryRunTest : public QuillmarkTest {
 protected:
  // A thread of the bot's on src/a.c:line for the finding `uid`; its id.
  std::string botThread(const std::string& uid, int line) {
    return addThread(commentHeader("scanner", uid) + "x", "quillmark-bot", "src/a.c", line);
  }

  // A table comment of the bot's for the issue `uid` with one row per entry of `rows`; its id.
  std::int64_t botTable(const std::string& uid, const std::vector<std::string>& rows) {
    quillmark::CommentTable t;
    t.Description = "Vulnerable dependencies";
    t.Heads = kit::base::List<std::string>(std::vector<std::string>{"Name"});
    for (const auto& r : rows) {
      quillmark::Record rec;
      rec.Columns = kit::base::List<std::string>(std::vector<std::string>{r});
      t.Records.push_back(rec);
    }
    auto added = sim->AddIssueComment(
        {"octo", "app", 7, quillmark::tableCommentBody(commentHeader("deps", uid), t), "quillmark-bot"});
    EXPECT_TRUE(added.ok()) << added.error;
    return added.value;
  }

  std::string stateFile() const { return kit::testsupport::readFile(dir.file("state.json")); }
};

// Against a pull request where a run would post, update, remove and resolve, a dry run only reads, says
// what it would write and counts it as the run then does.
TEST_F(DryRunTest, ReadsAllAndWritesNothing) {
  botThread("sast-1", 3);                           // still reported there: kept
  botThread("sast-2", 4);                           // no longer reported: resolved
  botThread("sast-3", 5);                           // now reported on line 6: deleted, posted again
  const std::string copy = botThread("sast-1", 3);  // a second thread of sast-1: deleted
  botTable("deps-1", {"libxml"});                   // gets the row zlib
  const std::int64_t second = botTable("deps-1", {"libxml"});
  const json issues = json::array(
      {stringIssue("sast-1", "src/a.c", 3, "x"), stringIssue("sast-3", "src/a.c", 6, "x"),
       stringIssue("sast-4", "src/a.c", 7, "y"), stringIssue("sast-5", "src/a.c", 40, "off the patch"),
       tableIssue("deps-1", {"Name"}, {{"libxml"}, {"zlib"}}), tableIssue("deps-2", {"Name"}, {{"yaml"}})});
  const std::string counts =
      summary({.posted = 3, .resolved = 1, .tables = 2, .duplicates = 2, .outside = 1});

  const std::size_t before = sim->Requests().size();
  auto dry = run(state(issues), {"-dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "dry run: would post a review of 2 comments: sast-3 at src/a.c:L6, sast-4 at src/a.c:L7\n"
            "Listed Issue Id sast-5 on src/a.c:L40 in the comment of findings outside the diff\n"
            "dry run: would post the table comment of deps-2\n"
            "dry run: would update the table comment of deps-1\n"
            "dry run: would post the comment of findings outside the diff\n"
            "dry run: would delete a duplicate review comment sast-1 (thread " +
                copy +
                ")\n"
                "dry run: would delete review comment sast-3 at src/a.c:L5: the finding moved to "
                "src/a.c:L6\n"
                "dry run: would delete a duplicate issue comment deps-1(" +
                std::to_string(second) +
                ")\n"
                "dry run: would resolve the thread of sast-2\n" +
                counts);
  for (const auto& w : writes(before))
    ADD_FAILURE() << "a write reached GitHub: " << w.method << " " << w.path;
  EXPECT_EQ(threads().size(), 4u);
  EXPECT_EQ(comments().size(), 2u);
  const std::string saved = stateFile();
  EXPECT_EQ(saved, savedUnchanged(state(issues)));

  // The run itself does what the dry run said, and counts the same.
  auto real = run(state(issues));
  EXPECT_EQ(real.exitCode, 0) << real.err;
  EXPECT_NE(real.out.find("\nresolved review comment sast-2\n" + counts), std::string::npos) << real.out;
  EXPECT_EQ(stateFile(), saved);
}

// A read that fails ends a dry run as it ends a run, with exit code 1 and nothing written.
TEST_F(DryRunTest, AFailedReadFailsIt) {
  botThread("sast-2", 4);
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string out;
  } cases[] = {
      {"the pull request", "GET", "/pulls/7$",
       kLookup + "Not Found: Received unexpected response status code '404 Not Found' from Github API" +
           kOnLookup + kLookupHint + "\n"},
      {"the conversation comments", "GET", "/issues/7/comments$",
       summary() +
           "List the issue comments of a pull request or issue - Not Found: Received unexpected response "
           "status code '404 Not Found' from Github API (GET /repos/octo/app/issues/7/comments)\n"},
      {"the files of the diff", "GET", "/pulls/7/files$",
       summary() +
           "List the files of a pull request - Not Found: Received unexpected response status code '404 Not "
           "Found' from Github API (GET /repos/octo/app/pulls/7/files)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearFailures();
    addFailure(c.method, c.path, "status", 404, R"({"message": "Not Found"})");
    const std::size_t before = sim->Requests().size();
    auto r = run(state(json::array({stringIssue("sast-1", "src/a.c", 3, "x")})), {"-dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    for (const auto& w : writes(before))
      ADD_FAILURE() << "a write reached GitHub: " << w.method << " " << w.path;
  }
}

}  // namespace
