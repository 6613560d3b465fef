// The bare-message hook: line breaks, levels, and whole lines from concurrent writers.
#include "sdk/simple_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "testsupport/string_writer.h"

namespace kit::sdk {
namespace {

// Runs the hook against writers that record their calls, fail, or write to a real file. The
// recording writers show how the output was split into writes, and a descriptor of -1 makes each
// write fail. A temporary file shows what two threads leave behind when they share one hook.
log::Entry entry(std::string message) {
  log::Entry e;
  e.level = log::Level::kInfo;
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
    auto out = std::make_shared<testsupport::StringWriter>();
    simpleWriter w(out);
    EXPECT_TRUE(w.Fire(entry(c.message)).ok()) << c.message;
    // Compares the whole list of writes, so a line break sent in a second write would fail even
    // though the joined text is the same.
    EXPECT_EQ(out->writes, std::vector<std::string>{c.want}) << c.message;
  }
}

TEST(SimpleWriter, LevelsAreAllSeven) {
  simpleWriter w(std::make_shared<testsupport::StringWriter>());
  EXPECT_EQ(w.Levels(), log::AllLevels());
  // The line above compares AllLevels with itself in effect, so the count is pinned separately.
  EXPECT_EQ(w.Levels().size(), 7u);
}

TEST(SimpleWriter, ReportsTheWriteError) {
  simpleWriter w(std::make_shared<base::FdWriter>(-1));
  base::Error err = w.Fire(entry("x"));
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.text().find("write"), std::string::npos) << err.text();
}

// Keeps each Write, and each WriteParts as its parts.
class PartsWriter final : public base::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view data) override {
    calls.push_back({std::string(data)});
    return data.size();
  }
  base::Result<std::size_t> WriteParts(std::span<const std::string_view> parts) override {
    calls.emplace_back(parts.begin(), parts.end());
    // Keeps the address, not the text, so that the test can tell a view of the entry's own message
    // from a copy.
    firstPart = parts.empty() ? nullptr : parts[0].data();
    // A count of 0 does no harm here, because the hook looks only at whether the result is ok.
    return 0;
  }
  std::vector<std::vector<std::string>> calls;
  const char* firstPart = nullptr;
};

TEST(SimpleWriter, ABatchIsOneWriteAndALongMessageIsNotCopied) {
  auto out = std::make_shared<PartsWriter>();
  simpleWriter w(out);
  const std::string longMessage(log::kLongMessage, 'l');
  std::vector<log::Entry> entries = {entry("a"), entry("b\n"), entry(""), entry(longMessage), entry("c")};
  std::vector<const log::Entry*> batch;
  // Pointers are taken once the vector is complete; adding entries later could move them and leave
  // the batch dangling.
  for (const log::Entry& e : entries) batch.push_back(&e);
  std::vector<log::HookFailure> failed;
  w.FireBatch(batch, failed);
  EXPECT_TRUE(failed.empty());
  // The long message splits the batch: "a", "b\n" and "" go out together before it, and "c" after
  // it, so the order of entries is kept.
  ASSERT_EQ(out->calls.size(), 3u);
  EXPECT_EQ(out->calls[0], (std::vector<std::string>{"a\nb\n\n"}));
  EXPECT_EQ(out->calls[1], (std::vector<std::string>{longMessage, "\n"}));
  EXPECT_EQ(out->firstPart, entries[3].message.data());
  EXPECT_EQ(out->calls[2], (std::vector<std::string>{"c\n"}));
}

TEST(SimpleWriter, AFailedWriteFailsEveryEntryInIt) {
  simpleWriter w(std::make_shared<base::FdWriter>(-1));
  std::vector<log::Entry> entries = {entry("a"), entry("b"), entry(std::string(log::kLongMessage, 'l'))};
  std::vector<const log::Entry*> batch = {&entries[0], &entries[1], &entries[2]};
  std::vector<log::HookFailure> failed;
  w.FireBatch(batch, failed);
  // Two writes fail, one shared by "a" and "b" and one for the long message, yet each entry gets
  // its own failure with its place in the batch.
  ASSERT_EQ(failed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(failed[i].index, i);
    EXPECT_EQ(failed[i].err.text(), "write fd -1: bad file descriptor");
  }
}

TEST(FdWriter, PartsAreWrittenWhole) {
  char path[] = "/tmp/simple_writer_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  base::FdWriter w(fd);
  const std::string_view parts[] = {"one ", "", "two\n"};
  auto n = w.WriteParts(parts);
  ASSERT_TRUE(n.ok());
  // 4 + 0 + 4 bytes; the empty part in the middle neither adds to the count nor ends the write.
  EXPECT_EQ(*n, 8u);
  char buf[16] = {};
  // pread starts at offset 0 whatever the file position, which the write has left at the end. The
  // zeroed buffer is longer than the text, so it can be read as a C string.
  EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf), "one two\n");
  ::close(fd);
  ::unlink(path);
  EXPECT_EQ(testsupport::StringWriter().WriteParts(parts).value(), 8u);
}

TEST(SimpleWriter, MessagesFromTwoThreadsStayWhole) {
  char path[] = "/tmp/simple_writer_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  simpleWriter w(std::make_shared<base::FdWriter>(fd));
  constexpr int kEach = 2000;
  auto fire = [&](char c) {
    // Lengths run from 1 to 300, and each thread uses one letter. A failed write is ignored here,
    // but shows up as a missing line in the final count.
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
    // No message is empty, so an empty line would mean that a line break was parted from its
    // message.
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line: " << line;
  }
  EXPECT_EQ(count, 2 * kEach);
}

}  // namespace
}  // namespace kit::sdk
