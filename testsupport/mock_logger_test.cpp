// The in-memory test logger: captured lines, Reset, fatal operations that return, installation.
#include "testsupport/mock_logger.h"

#include <gtest/gtest.h>

#include <thread>

namespace kit::testsupport {
namespace {

// The captured lines without their times.
std::vector<std::string> untimed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // Cuts just before the first bracket: "2023-03-13 15:03:53.0420 UTC [unknown] INFO: text\n"
  // becomes "[unknown] INFO: text\n". Without " [" the search gives npos, npos + 1 wraps to 0 and
  // the line stays whole.
  for (const auto& l : lines) out.push_back(l.substr(l.find(" [") + 1));
  return out;
}

TEST(MockBuffered, OneElementPerWrite) {
  mockBuffered b;
  EXPECT_EQ(b.Write("a\n"), 2u);
  EXPECT_EQ(b.Write(""), 0u);
  auto copy = b.GetLogs();
  b.Write("b");
  EXPECT_EQ(copy, (std::vector<std::string>{"a\n", ""}));
  EXPECT_EQ(b.GetLogs(), (std::vector<std::string>{"a\n", "", "b"}));
  b.Clear();
  EXPECT_TRUE(b.GetLogs().empty());
}

TEST(MockLogger, CapturesEveryLevelAsConsoleLines) {
  MockLogger m;
  // Arguments are joined without a space: "t" and 1 read "t1".
  m.Log(log::Level::kTrace, "t", 1);
  m.Debugf("d {}", 2);
  m.Info("i");
  m.Infof("i {}", "f");
  m.Warn("w");
  m.Warnf("w{}", 'f');
  m.Error("e");
  m.Errorf("e{}", 3);
  // Logging at panic level through Logf must come back, or the checks below would not run.
  m.Logf(log::Level::kPanic, "p{}", 4);
  m.WithField("logger", std::string("named")).Infof("with field");
  // The "extras" value is split at its comma, each part in its own brackets, and two spaces follow
  // the last one.
  m.WithFields({{"extras", std::string("x,y")}}).Info("with fields");
  EXPECT_EQ(
      untimed(m.GetLogs()),
      (std::vector<std::string>{"[unknown] TRACE: t1\n", "[unknown] DEBUG: d 2\n", "[unknown] INFO: i\n",
                                "[unknown] INFO: i f\n", "[unknown] WARNING: w\n", "[unknown] WARNING: wf\n",
                                "[unknown] ERROR: e\n", "[unknown] ERROR: e3\n", "[unknown] PANIC: p4\n",
                                "[named] INFO: with field\n", "[unknown] [x] [y]  INFO: with fields\n"}));
  m.Reset();
  EXPECT_TRUE(m.GetLogs().empty());
}

TEST(MockLogger, InstalledAsTheDefaultLogger) {
  MockLogger m;
  // The default logger is shared by the whole process, so the previous entry is kept and put back
  // for the tests that follow.
  log::Entry previous = log::replaceDefault(m.entry());
  log::Infof("package {}", "level");
  // This entry is given no logger, so LogEntry has to send it through the installed one. Its
  // message already ends in a line break and gets no second one.
  log::Entry e;
  e.level = log::Level::kWarning;
  e.message = "relayed\n";
  log::LogEntry(e);
  EXPECT_EQ(log::getOriginalLogger(), m.logger());
  log::replaceDefault(previous);
  EXPECT_EQ(untimed(m.GetLogs()),
            (std::vector<std::string>{"[unknown] INFO: package level\n", "[unknown] WARNING: relayed\n"}));
}

TEST(MockLogger, SeveralThreads) {
  MockLogger m;
  auto run = [&] {
    for (int i = 0; i < 1000; ++i) m.Infof("{}", i);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  // Only the number is checked, 2 × 1000, since the order in which the two threads' lines mix is
  // not fixed.
  EXPECT_EQ(m.GetLogs().size(), 2000u);
}

}  // namespace
}  // namespace kit::testsupport
