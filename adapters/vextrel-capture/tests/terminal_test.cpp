// vextrel-capture started from a terminal (a pty-based CI agent, `docker run -t`, a developer's shell):
// the tool has no terminal of its own, so nothing it does can stop the run or show around the log, and
// the console lines honour NO_COLOR.
#include <gtest/gtest.h>

#include <chrono>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using RunResult = kit::testsupport::ProcessResult;
using kit::testsupport::Terminal;
using namespace std::chrono_literals;

class TerminalTest : public testing::Program {};

// Console lines are coloured on a terminal unless NO_COLOR is set to something.
TEST_F(TerminalTest, NoColorTurnsTheColoursOff) {
  struct Case {
    const char* name;
    std::string var;  // for runProgram: "NO_COLOR" alone removes it
    bool coloured;
  } cases[] = {
      {"unset", "NO_COLOR", true},
      {"empty", "NO_COLOR=", true},
      {"set", "NO_COLOR=1", false},
  };
  for (const Case& c : cases) {
    writeState(vextrelState(script("errs", "echo '[ERROR] it broke'")));
    RunResult r = kit::testsupport::runProgram({testing::kProgram, "-new-log", statePath()},
                                               {"TMPDIR=" + path("tmp"), c.var},
                                               {.terminal = Terminal::kOutput, .killAfter = 60s});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.terminal << r.err;
    EXPECT_TRUE(contains(r.terminal, "it broke")) << c.name << r.terminal;
    EXPECT_EQ(contains(r.terminal, "\x1b[31mERROR\x1b[0m: it broke"), c.coloured) << c.name << r.terminal;
    EXPECT_EQ(contains(r.terminal, "\x1b["), c.coloured) << c.name << r.terminal;
  }
}

// A tool that asks on the terminal (a password prompt, stty) fails at once with its own error instead of
// stopping the run, and nothing it writes to /dev/tty reaches the terminal around the log and the mask.
TEST_F(TerminalTest, TheToolHasNoTerminal) {
  writeState(vextrelState(script("asks", R"(stty -echo < /dev/tty && echo 'stty worked'
read answer < /dev/tty && echo "read $answer"
echo "password $VEXTREL_CLI_CONNECT_PASSWORD" > /dev/tty && echo 'wrote to the terminal'
echo done)")));
  RunResult r = kit::testsupport::runProgram({testing::kProgram, statePath()}, {"TMPDIR=" + path("tmp")},
                                             {.terminal = Terminal::kControlling, .killAfter = 60s});
  ASSERT_EQ(r.signal, 0) << "the run hung: " << r.out << r.terminal;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.terminal, "") << "reached the terminal";
  EXPECT_TRUE(contains(r.out, "\ndone\n")) << r.out;
  for (const char* line : {"stty worked", "read ", "wrote to the terminal"})
    EXPECT_FALSE(contains(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "/dev/tty: No such device or address")) << "the tool's own error: " << r.out;
}

}  // namespace
}  // namespace vextrel
