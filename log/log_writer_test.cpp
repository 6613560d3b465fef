// Line splitting: what the handler receives for each sequence of writes and flushes.
#include "log/log_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace kit::log {
namespace {

// One step: write the bytes, or flush when `flush` is set.
struct Step {
  std::string bytes;
  bool flush = false;
};
Step w(std::string bytes) { return {std::move(bytes), false}; }
Step flush() { return {"", true}; }

TEST(LogWriter, Cases) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"no newline yet", {w("abc")}, {}},
      {"completed by a later write", {w("abc"), w("def\n")}, {"abcdef\n"}},
      {"two lines and a rest", {w("a\nb\nc")}, {"a\n", "b\n"}},
      {"rest handed over by flush", {w("a\nb\nc"), flush()}, {"a\n", "b\n", "c\n"}},
      {"lone newline", {w("\n")}, {"\n"}},
      {"carriage return kept", {w("dos line\r\n")}, {"dos line\r\n"}},
      {"flush on empty buffer", {flush()}, {}},
      {"second flush", {w("x"), flush(), flush()}, {"x\n"}},
      {"empty write", {w("")}, {}},
      {"empty lines", {w("\n\n\n")}, {"\n", "\n", "\n"}},
      {"newline split off", {w("ab"), w("\n"), w("cd"), w("\nef\n")}, {"ab\n", "cd\n", "ef\n"}},
      {"usable after flush", {w("a"), flush(), w("b\n")}, {"a\n", "b\n"}},
      {"nul bytes kept", {w(std::string("a\0b\n", 4))}, {std::string("a\0b\n", 4)}},
      {"long line, rest completed later", {w("a long line\nre"), w("st\n")}, {"a long line\n", "rest\n"}},
  };
  for (const auto& c : cases) {
    // The same lines one by one and in batches.
    std::vector<std::string> got, batched;
    auto writer = NewLoggerWriter([&](std::string line) { got.push_back(std::move(line)); });
    auto batches = NewLoggerWriter(LogBatchHandler([&](std::vector<std::string>& lines) {
      EXPECT_FALSE(lines.empty()) << c.name;
      for (std::string& l : lines) batched.push_back(std::move(l));
    }));
    for (const auto& s : c.steps) {
      if (s.flush) {
        writer->Flush();
        batches->Flush();
      } else {
        EXPECT_EQ(writer->Write(s.bytes), s.bytes.size()) << c.name;
        EXPECT_EQ(batches->Write(s.bytes), s.bytes.size()) << c.name;
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(batched, c.want) << c.name;
  }
}

// Streams read as a terminal shows them: a carriage return's update overwrites the line, and a held
// line's latest update is handed over as a line of its own when due (at once with no wait, never within
// the hour).
TEST(LogWriter, ProgressMeters) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    milliseconds every;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"the last update at the line end",
       hours(1),
       {w("get 10%\rget 20%\r"), w("get 100%\n")},
       {"get 100%\n"}},
      {"updates after the carriage return", hours(1), {w("\r 1%"), w("\r 2%"), w("\r 3%\n")}, {" 3%\n"}},
      {"a line end's carriage return stays",
       hours(1),
       {w("a\rdos\r\n"), w("x\r"), w("\n")},
       {"dos\r\n", "x\r\n"}},
      {"flushed", hours(1), {w("1%\r2%"), flush()}, {"2%\n"}},
      {"no update without a carriage return",
       milliseconds(0),
       {w("plain"), w(" text"), flush()},
       {"plain text\n"}},
      {"each changed update when due",
       milliseconds(0),
       {w("1%\r"), w("1%\r"), w("2%\r"), w("\r3"), w("%"), w("\n")},
       {"1%\n", "2%\n", "3\n", "3%\n", "3%\n"}},
      {"a new line starts afresh", milliseconds(0), {w("a\rb\nc\r"), w("d\n")}, {"b\n", "c\n", "d\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got, batched;
    auto writer = NewLoggerWriter([&](std::string line) { got.push_back(std::move(line)); });
    auto batches = NewLoggerWriter(LogBatchHandler([&](std::vector<std::string>& lines) {
      for (std::string& l : lines) batched.push_back(std::move(l));
    }));
    writer->showProgress(c.every);
    batches->showProgress(c.every);
    for (const auto& step : c.steps) {
      for (LogWriter* x : {writer.get(), batches.get()}) {
        if (step.flush) {
          x->Flush();
        } else {
          x->Write(step.bytes);
        }
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(batched, c.want) << c.name;
  }
}

// The lines of one write arrive together, as soon as the write has cut them, and never more than
// kBatchLines at a time.
TEST(LogWriter, BatchesFollowTheWrites) {
  std::vector<std::size_t> sizes;
  LogWriter writer(LogBatchHandler([&](std::vector<std::string>& lines) { sizes.push_back(lines.size()); }));
  writer.Write("a\nb\nc");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2}));
  writer.Write("\n");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1}));
  std::string many;
  for (std::size_t i = 0; i < 2 * kBatchLines + 10; ++i) many += std::to_string(i) + "\n";
  sizes.clear();
  writer.Write(many + "rest");
  writer.Flush();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kBatchLines, kBatchLines, 10, 1}));
}

TEST(LogWriter, WriteByPointerAndLength) {
  std::vector<std::string> got;
  LogWriter writer([&](std::string line) { got.push_back(std::move(line)); });
  const char bytes[] = "one\ntwo\n";
  EXPECT_EQ(writer.Write(bytes, 4), 4u);
  EXPECT_EQ(writer.Write(bytes + 4, 0), 0u);
  EXPECT_EQ(writer.Write(bytes + 4, 4), 4u);
  EXPECT_EQ(got, (std::vector<std::string>{"one\n", "two\n"}));
}

// How fast this goes is measured in bench/log_bench.cpp; here only that nothing is lost or split.
TEST(LogWriter, ALongLineInSmallPiecesArrivesWhole) {
  constexpr std::size_t kSize = 50 << 20;
  constexpr std::size_t kPiece = 512;
  std::vector<std::string> got;
  auto writer = NewLoggerWriter([&](std::string line) { got.push_back(std::move(line)); });
  std::string piece(kPiece, 'x');
  for (std::size_t n = 0; n < kSize; n += kPiece) {
    piece[n / kPiece % kPiece] = static_cast<char>('a' + n / kPiece % 26);  // every piece its own
    writer->Write(piece);
  }
  writer->Write("\ntail");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), kSize + 1);
  piece.assign(kPiece, 'x');
  for (std::size_t n = 0; n < kSize; n += kPiece) {  // the buffer grew without losing a byte
    piece[n / kPiece % kPiece] = static_cast<char>('a' + n / kPiece % 26);
    ASSERT_EQ(got[0].compare(n, kPiece, piece), 0) << "at " << n;
  }
  writer->Flush();
  EXPECT_EQ(got.back(), "tail\n");
}

TEST(LogWriter, AFailingHandlerLeavesTheWriterUsable) {
  std::vector<std::string> got;
  auto writer = NewLoggerWriter([&](std::string line) {
    if (line == "bad\n") throw std::runtime_error("handler failed");
    got.push_back(std::move(line));
  });
  EXPECT_THROW(writer->Write("bad\nnext\nrest"), std::runtime_error);
  writer->Write("\n");
  EXPECT_EQ(got, (std::vector<std::string>{"next\n", "rest\n"}));
  // The same when the failing line is longer than what follows it.
  EXPECT_THROW(writer->Write("bad\nx"), std::runtime_error);
  writer->Flush();
  EXPECT_EQ(got.back(), "x\n");
}

}  // namespace
}  // namespace kit::log
