/*
 * Puts together what a black-box run needs, starts the program as a child process and judges it by
 * the simulator's request log. start() has to come first, because state() takes the API address
 * from the running simulator and the thread, rule and log helpers go through the same `sim`.
 * Command lines come from program(), so the chosen build and pace apply to single and paired runs
 * alike. The free functions build issues and the exact output lines that tests compare with.
 */
#include "adapters/quillmark/tests/sim_fixture.h"

#include <thread>

#include "adapters/quillmark/state.h"
#include "apiclient/retry.h"
#include "testsupport/saved_state.h"

namespace quillmark::testing {

// Only the table and duplicate counts change their wording: 1 gives "1 table updated", while 0 and
// 2 give "0 tables updated" and "2 tables updated". The part about the next run appears only when
// `left` is not empty.
std::string summary(Counts c) {
  auto n = [](int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  return "summary: " + std::to_string(c.posted) + " posted, " + std::to_string(c.resolved) + " resolved, " +
         n(c.tables, "table updated", "tables updated") + ", " +
         n(c.duplicates, "duplicate removed", "duplicates removed") + ", " + std::to_string(c.outside) +
         " outside the diff, " + std::to_string(c.skipped) + " skipped, " + std::to_string(c.failed) +
         " failed" + (c.left.empty() ? "" : "; left for the next run: " + c.left) + "\n";
}

std::string created(const std::string& uid, const std::string& file, int line) {
  return "Created review comment for Issue Id " + uid + " on " + file + ":L" + std::to_string(line) + "\n";
}

std::string listed(const std::string& uid, const std::string& file, int line) {
  return "Listed Issue Id " + uid + " on " + file + ":L" + std::to_string(line) +
         " in the comment of findings outside the diff\n";
}

std::string savedUnchanged(const json& st) {
  return kit::testsupport::savedUnchanged<quillmark::State>(st.dump());
}

// Works on its own copy, so one issue can be reused under several reporters; it replaces the
// "scanner" or "deps" that the builders set.
json withFrom(json issue, const std::string& from) {
  issue["from"] = from;
  return issue;
}

json stringIssue(const std::string& uid, const std::string& file, int line, const std::string& comment) {
  return {{"uid", uid},
          {"file", file},
          {"lineNumber", line},
          {"from", "scanner"},
          {"commentType", "string"},
          {"comment", comment}};
}

// Carries no file or line number, unlike a string issue. `records` starts as an array so that an
// issue without rows holds [] and not null.
json tableIssue(const std::string& uid, std::vector<std::string> heads,
                std::vector<std::vector<std::string>> rows, const std::string& description) {
  json records = json::array();
  for (auto& r : rows) records.push_back({{"columns", r}});
  return {{"uid", uid},
          {"from", "deps"},
          {"commentType", "table"},
          {"commentTable", {{"description", description}, {"heads", heads}, {"records", records}}}};
}

// Calling this again after SetUp() replaces the simulator, and with it the threads, failure rules
// and request log gathered so far. A failed ASSERT leaves only this function, so a test that calls
// it directly still runs on.
void QuillmarkTest::start(github_sim::Options opts, github_sim::Diff diff, std::set<std::string> noPatch) {
  sim = std::make_unique<github_sim::Simulator>(opts);
  sim->SetToken(kToken);
  ASSERT_EQ(sim->Start(), "");
  github_sim::NewPull pull;
  pull.owner = "octo";
  pull.repo = "app";
  pull.number = 7;
  pull.sha = kSha;
  pull.diff = std::move(diff);
  pull.noPatch = std::move(noPatch);
  ASSERT_TRUE(sim->AddPull(pull).ok());
}

// The double braces matter: {{"number", 7}} is an object, while {"number", 7} would become a
// two-element array.
json QuillmarkTest::state(json issues) const {
  json s = {{"github",
             {{"repository",
               {{"name", "app"},
                {"pull", {{"number", 7}}},
                {"owner", {{"name", "octo"}}},
                {"branch", {{"name", "feature"}}}}},
              {"user", {{"token", kToken}}},
              {"api", {{"url", sim->BaseUrl()}}}}},
            {"environment", {{"scan", {{"pull", true}}}}}};
  // Null issues leave the `commenter` key out altogether; an empty array is still written as a
  // list.
  if (!issues.is_null()) s["commenter"]["issues"] = issues;
  return s;
}

ProcessResult QuillmarkTest::runText(const std::string& text, std::vector<std::string> options,
                                     const std::vector<std::string>& env) {
  kit::testsupport::writeFile(dir.file("state.json"), text);
  std::vector<std::string> argv = program();
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir.file("state.json"));
  // The log keeps growing over the runs of a test, so its length is taken before the program
  // starts. With 12 requests logged, the check begins at index 12 and ignores the gap to the
  // previous run's last write.
  const std::size_t before = sim->Requests().size();
  auto result = kit::testsupport::runProgram(argv, env);
  expectPaced(before);
  return result;
}

std::vector<std::string> QuillmarkTest::program() const {
  if (itself_) return {kProgram};
  // At the short pace this gives "50,10,30", and with an answer limit of 4096 "50,10,30,4096". The
  // program itself gets no such argument, so `answerLimit` has no effect on it.
  std::string setting = std::to_string(pace_.spacing.count()) + "," +
                        std::to_string(pace_.firstRetry.count()) + "," +
                        std::to_string(pace_.secondRetry.count());
  if (answerLimit > 0) setting += "," + std::to_string(answerLimit);
  return {kTestProgram, setting};
}

std::vector<std::string> QuillmarkTest::retryWaits(std::size_t tries) const {
  std::vector<std::string> out;
  // A pace holds two waits, so asking for three or more still returns two; asking for one at the
  // short pace returns only the 10 ms wait.
  for (auto wait : {pace_.firstRetry, pace_.secondRetry}) {
    if (out.size() < tries) out.push_back(kit::apiclient::FormatDuration(wait));
  }
  return out;
}

bool QuillmarkTest::isWrite(const github_sim::LoggedRequest& r) {
  if (r.method == "GET") return false;
  if (r.path.find("graphql") == std::string::npos) return true;
  // GraphQL reads are sent by POST too, so the method cannot tell them from writes and the query
  // text decides. Parsing without exceptions turns a malformed body into a non-object, which
  // counts as no write.
  auto body = json::parse(r.body, nullptr, false);
  return body.is_object() && body.value("query", "").find("mutation") != std::string::npos;
}

std::vector<github_sim::LoggedRequest> QuillmarkTest::writes(std::size_t from) const {
  std::vector<github_sim::LoggedRequest> out;
  auto all = sim->Requests();
  // `from` is an index into the whole log, reads included, not into the list of writes.
  for (std::size_t i = from; i < all.size(); ++i) {
    if (isWrite(all[i])) out.push_back(all[i]);
  }
  return out;
}

void QuillmarkTest::expectPaced(std::size_t from) const {
  auto w = writes(from);
  // Begins with the second write, so a run with none or one passes. At 50 ms, writes arriving at
  // 100 and 150 pass, and at 100 and 149 fail.
  for (std::size_t i = 1; i < w.size(); ++i) {
    EXPECT_GE(w[i].atMs - w[i - 1].atMs, pace_.spacing.count())
        << w[i - 1].method << " " << w[i - 1].path << " then " << w[i].method << " " << w[i].path;
  }
}

// Counts over the whole log since start(), so a test with several runs has to compare counts taken
// before and after. The path matches on any part of it.
int QuillmarkTest::requests(const std::string& method, const std::string& pathPart) const {
  int n = 0;
  for (const auto& r : sim->Requests()) {
    if (r.method == method && r.path.find(pathPart) != std::string::npos) ++n;
  }
  return n;
}

void QuillmarkTest::addFailure(const std::string& method, const std::string& path, const std::string& kind,
                               int status, std::optional<std::string> body, int after, int count) {
  github_sim::FailureRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = kind;
  rule.status = status;
  rule.body = std::move(body);
  rule.after = after;
  rule.count = count;
  addRule(rule);
}

void QuillmarkTest::addRule(const github_sim::FailureRule& rule) {
  auto added = sim->AddFailure(rule);
  ASSERT_TRUE(added.ok()) << added.error;
}

std::string QuillmarkTest::addThread(const std::string& body, const std::string& user,
                                     const std::string& path, int line) {
  github_sim::NewThread t;
  t.owner = "octo";
  t.repo = "app";
  t.pull = 7;
  t.path = path;
  t.line = line;
  t.bodies = {body};
  t.user = user;
  auto added = sim->AddThread(t);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(added.ok()) << added.error;
  return added.value;
}

std::pair<ProcessResult, ProcessResult> QuillmarkTest::runTogether(const json& first, const json& second) {
  kit::testsupport::writeFile(dir.file("first.json"), first.dump());
  kit::testsupport::writeFile(dir.file("second.json"), second.dump());
  // Both command lines are complete before the thread starts, so the thread touches only
  // `firstArgv` and `a`. The state files have different names so that neither run overwrites the
  // other's.
  std::vector<std::string> firstArgv = program(), secondArgv = program();
  firstArgv.push_back(dir.file("first.json"));
  secondArgv.push_back(dir.file("second.json"));
  ProcessResult a;
  std::thread other([&] { a = kit::testsupport::runProgram(firstArgv); });
  ProcessResult b = kit::testsupport::runProgram(secondArgv);
  // `a` is written by the other thread and may be read only after this join.
  other.join();
  return {a, b};
}

}  // namespace quillmark::testing
