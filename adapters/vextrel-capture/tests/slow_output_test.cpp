// vextrel-capture with its standard output read slowly, as by a CI log collector that applies
// back-pressure: long lines from the tool's two streams stay whole in every log form, and nothing the
// tool wrote before it exited is lost.
#include <gtest/gtest.h>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using nlohmann::json;
using RunResult = kit::testsupport::ProcessResult;
using namespace std::chrono_literals;

class SlowOutputTest : public testing::Program {};

// The message of a relayed log line in each form: bare, console or JSON.
struct LogForm {
  const char* name;
  std::vector<std::string> options;
  // The line's message; false when the line is not of the form.
  bool (*message)(const std::string& line, std::string& msg);
};

TEST_F(SlowOutputTest, LongLinesOfBothStreamsStayWhole) {
  // 200 lines of 100 KB on each stream at once: far above what one write(2) to a pipe keeps whole.
  constexpr int kLines = 200;
  constexpr std::size_t kLength = 100 * 1024;
  writeState(vextrelState(script("wide", R"(lines() {
  awk -v c="$1" 'BEGIN { s = c; while (length(s) < 102400) s = s s; s = substr(s, 1, 102400)
                         for (i = 0; i < 200; i++) print s }'
}
lines o & lines e >&2; wait)")));
  const LogForm forms[] = {
      {"bare", {}, [](const std::string& l, std::string& m) { return m = l, true; }},
      {"console",
       {"-new-log"},
       [](const std::string& l, std::string& m) {
         auto at = l.find(" [Vextrel Capture] INFO: ");
         if (at == std::string::npos) return false;
         m = l.substr(at + 25);
         return true;
       }},
      {"json",
       {"-new-log", "-json-log"},
       [](const std::string& l, std::string& m) {
         json j = json::parse(l, nullptr, false);
         if (j.is_discarded() || !j["msg"].is_string()) return false;
         m = j["msg"];
         return true;
       }},
  };
  for (const LogForm& f : forms) {
    RunResult r = runPaced(f.options, {.chunk = 64 * 1024, .pause = 1ms});
    ASSERT_EQ(r.exitCode, 0) << f.name << r.err;
    std::map<char, int> whole;
    std::stringstream out(r.out);
    for (std::string line, msg; std::getline(out, line);) {
      ASSERT_TRUE(f.message(line, msg)) << f.name << ": not a log line: " << line.substr(0, 200);
      if (msg.size() < kLength) continue;  // the program's own lines
      ASSERT_EQ(msg.size(), kLength) << f.name << ": " << msg.substr(0, 200);
      ASSERT_EQ(msg.find_first_not_of(msg[0]), std::string::npos) << f.name << ": a line of both streams";
      ++whole[msg[0]];
    }
    EXPECT_EQ(whole, (std::map<char, int>{{'e', kLines}, {'o', kLines}})) << f.name;
  }
}

TEST_F(SlowOutputTest, EverythingTheToolWroteArrivesHoweverSlowlyItIsRead) {
  // The tool is done long before its output is: its last line, the summary, still arrives. The quiet
  // rule is shortened to 200 ms (the tests' build of the program), and what is left to read after the
  // tool's exit takes several times that.
  writeState(vextrelState(script("chatty", R"(awk 'BEGIN { s = "x"; while (length(s) < 99) s = s s
                 s = substr(s, 1, 99); for (i = 0; i < 3000; i++) print s }'
echo '[ERROR] final summary')")));
  RunResult r = runPaced({}, {.chunk = 2048, .pause = 10ms}, {}, "200,60000,5000");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string line = std::string(99, 'x') + "\n";
  std::size_t lines = 0;
  for (std::size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3000u);
  const std::string tail = "\nfinal summary\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Two captures log into one pipe (as two build steps of one job into the runner's log): each write holds
// whole lines within what a pipe keeps whole, so no line of one is cut by the other's.
TEST_F(SlowOutputTest, TwoCapturesIntoOnePipeKeepEveryLineWhole) {
  constexpr int kLines = 20000;
  const std::string tool = script("mixed", R"(awk -v tag="$TAG" 'BEGIN {
  for (i = 0; i < 20000; i++) { s = tag " " i " "; n = 20 + (i * 37) % 300; while (length(s) < n) s = s "x"; print s }
}')");
  json states[2];
  for (int i = 0; i < 2; ++i) {
    states[i] = vextrelState(tool);
    kit::testsupport::writeFile(path("state" + std::to_string(i) + ".json"), states[i].dump());
  }
  // Both in the background, each with its own tag; their output is the one pipe runProgram reads, slowly
  // enough that it fills up.
  RunResult r = kit::testsupport::runProgram(
      {"/bin/sh", "-c",
       "TAG=one \"$0\" -new-log -json-log \"$1\" & TAG=two \"$0\" -new-log -json-log \"$2\" & wait",
       testing::kProgram, path("state0.json"), path("state1.json")},
      {"TMPDIR=" + path("tmp")}, {.chunk = 1024});
  ASSERT_EQ(r.err, "");
  std::map<std::string, int> lines;
  int broken = 0;
  std::stringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j["msg"].is_string()) {
      ++broken;
      continue;
    }
    const std::string msg = j["msg"];
    ++lines[msg.substr(0, msg.find(' '))];
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(lines["one"], kLines);
  EXPECT_EQ(lines["two"], kLines);
}

}  // namespace
}  // namespace vextrel
