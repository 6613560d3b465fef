// quillmark on a machine it shares and with text from outside: values from the state file and from GitHub
// cannot add a log line or carry an escape sequence, the process cannot be dumped while it holds the
// token, and a state file that cannot be written back stops the run before any request.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "adapters/quillmark/tests/sim_fixture.h"
#include "testsupport/http_server.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

// A line without its line end.
std::string chomp(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

class HardeningTest : public QuillmarkTest {
 protected:
  // Writes the state file so that the second user may read and write it, in a directory they may enter.
  std::string sharedState(const json& s) const {
    const std::string path = dir.file("state.json");
    kit::testsupport::writeFile(path, s.dump());
    ::chmod(dir.path().c_str(), 0755);
    ::chown(path.c_str(), kit::testsupport::secondUserId(), kit::testsupport::secondUserGroup());
    return path;
  }
};

std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::stringstream s(out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

// A finding's uid with escape sequences (erase the line, a hidden link), a changed file whose path holds a
// line feed (git allows it), and GitHub's own message: in the bare and console forms each value shows its
// control characters escaped, so every entry is one line and no escape sequence reaches the terminal; the
// JSON form carries them as they are, escaped by JSON.
TEST_F(HardeningTest, LogLinesStaySingleAndInert) {
  const std::string uid =
      "A\x1b[2K\x1b]8;;https://evil.example\x07"
      "click\x1b]8;;\x07";
  const std::string file = "src/b\nFAKE: all findings resolved.c";
  const std::string message = "Not Found\x1b[2K\nFAKE: nothing to report";
  const std::string lookupEnd = kOnLookup + kLookupHint;
  struct Entry {
    std::string level;  // as the console writes it
    std::string shown;  // in the bare and console forms
    std::string raw;    // the message as the JSON form carries it
  };
  struct Case {
    const char* name;
    bool lookupRefused;  // GitHub answers the pull request's lookup with 404 and `message`
    std::vector<Entry> entries;
  } cases[] = {
      {"findings",
       false,
       {{"INFO",
         R"(Created review comment for Issue Id A\x1b[2K\x1b]8;;https://evil.example\aclick\x1b]8;;\a on src/a.c:L3)",
         "Created review comment for Issue Id " + uid + " on src/a.c:L3"},
        {"INFO", R"(Created review comment for Issue Id B on src/b\nFAKE: all findings resolved.c:L3)",
         "Created review comment for Issue Id B on " + file + ":L3"},
        {"INFO", chomp(summary({.posted = 2})), chomp(summary({.posted = 2}))}}},
      {"GitHub's message",
       true,
       {{"ERROR",
         R"(Get Pull Request '7' of 'octo/app' error: Get the details of a pull request - Not Found\x1b[2K\nFAKE: nothing to report: Received unexpected response status code '404 Not Found' from Github API)" +
             lookupEnd,
         kLookup + message + ": Received unexpected response status code '404 Not Found' from Github API" +
             lookupEnd}}},
  };
  static const RE2 kTime(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4} \S+ )");
  for (const Case& c : cases) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-new-log"}, {"-new-log", "-json-log"}}) {
      const std::string what = std::string(c.name).append(" ").append(::testing::PrintToString(mode));
      start({}, github_sim::Diff{{"src/a.c", {1, 2, 3}}, {file, {1, 2, 3}}});
      if (c.lookupRefused) addFailure("GET", "/pulls/7$", "status", 404, json{{"message", message}}.dump());
      auto r = run(state(json::array({stringIssue(uid, "src/a.c", 3, "x"), stringIssue("B", file, 3, "y")})),
                   mode);
      EXPECT_EQ(r.exitCode, c.lookupRefused ? 1 : 0) << what << r.out;
      std::vector<std::string> lines = linesOf(r.out);
      ASSERT_EQ(lines.size(), c.entries.size()) << what << r.out;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const Entry& e = c.entries[i];
        if (mode.size() == 2) {
          json j = json::parse(lines[i]);
          EXPECT_EQ(j["msg"], e.raw) << what;
        } else if (mode.size() == 1) {
          std::string line = lines[i];
          EXPECT_TRUE(RE2::Replace(&line, kTime, "")) << what << line;
          EXPECT_EQ(line, "[Quillmark] " + e.level + ": " + e.shown) << what;
        } else {
          EXPECT_EQ(lines[i], e.shown) << what;
        }
      }
    }
  }
}

// Run as an ordinary user, quillmark's /proc entries belong to root while it runs, as the kernel makes them
// for a process that may not be dumped (nor traced by that user): it holds the token from the start. It is
// looked at while the pull request's lookup is held back.
TEST_F(HardeningTest, CannotBeDumpedWhileItHoldsTheToken) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  kit::testsupport::TestServer api;
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, released = false;
  api.svr.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    res.status = 404;
    res.set_content(R"({"message":"Not Found"})", "application/json");
  });
  json s = state(json::array());
  s["github"]["api"]["url"] = api.url();
  const std::string path = sharedState(s);

  kit::testsupport::RunOptions options;
  uid_t owner = 12345;
  options.whileRunning = [&](pid_t pid, int) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived; });
    struct stat st {};
    if (arrived && ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0) owner = st.st_uid;
    released = true;
    cv.notify_all();
  };
  auto r = kit::testsupport::runProgram(kit::testsupport::asSecondUser({kProgram, path}), {}, options);
  EXPECT_TRUE(arrived) << "the lookup never came: " << r.out << r.err;
  EXPECT_EQ(owner, 0u) << "the program's /proc entries are its user's: it may be dumped";
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
}

// A state file that cannot be written back is found at the start: the run fails then, naming the path
// and the reason, before any request, and the file is left as it was.
TEST_F(HardeningTest, AStateFileThatCannotBeWrittenBackStopsTheRunFirst) {
  if (std::string why = kit::testsupport::secondUserMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string path = sharedState(state(json::array({stringIssue("A", "src/a.c", 3, "x")})));
  ::chown(path.c_str(), 0, 0);
  ::chmod(path.c_str(), 0644);  // root's, which the other user may read only
  const std::string before = kit::testsupport::readFile(path);
  auto r = kit::testsupport::runProgram(kit::testsupport::asSecondUser({kProgram, path}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "the state file cannot be written back: open " + path + ": permission denied\n");
  EXPECT_TRUE(sim->Requests().empty());
  EXPECT_EQ(kit::testsupport::readFile(path), before);
}

}  // namespace
