// The bare-message hook: line breaks, levels, and whole lines from concurrent writers.
#include "sdk/simple_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace kit::sdk {
namespace {

log::Entry entry(std::string message) {
  log::Entry e;
  e.level = log::Level::Info;
  e.message = std::move(message);
  return e;
}

TEST(SimpleWriter, WritesTheBareMessageInOneWrite) {
  struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {"hello", "hello\n"}, {"ends with a break\n", "ends with a break\n"},
      {"", "\n"},           {"two\nlines", "two\nlines\n"},
      {"\n\n", "\n\n"},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<StringWriter>();
    simpleWriter w(out);
    EXPECT_FALSE(w.Fire(entry(c.message))) << c.message;
    EXPECT_EQ(out->writes, std::vector<std::string>{c.want}) << c.message;
  }
}

TEST(SimpleWriter, LevelsAreAllSeven) {
  simpleWriter w(std::make_shared<StringWriter>());
  EXPECT_EQ(w.Levels(), log::AllLevels());
  EXPECT_EQ(w.Levels().size(), 7u);
}

TEST(SimpleWriter, ReportsTheWriteError) {
  simpleWriter w(std::make_shared<FdWriter>(-1));
  Error err = w.Fire(entry("x"));
  EXPECT_TRUE(err);
  EXPECT_NE(err.text().find("write"), std::string::npos) << err.text();
}

TEST(SimpleWriter, MessagesFromTwoThreadsStayWhole) {
  char path[] = "/tmp/simple_writer_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  simpleWriter w(std::make_shared<FdWriter>(fd));
  constexpr int kEach = 2000;
  auto fire = [&](char c) {
    for (int i = 0; i < kEach; i++) (void)w.Fire(entry(std::string(1 + i % 300, c)));
  };
  std::thread a(fire, 'a'), b(fire, 'b');
  a.join();
  b.join();
  ::close(fd);

  std::FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  std::fclose(f);
  ::unlink(path);

  std::istringstream lines(all);
  int count = 0;
  for (std::string line; std::getline(lines, line); count++) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line: " << line;
  }
  EXPECT_EQ(count, 2 * kEach);
}

}  // namespace
}  // namespace kit::sdk
