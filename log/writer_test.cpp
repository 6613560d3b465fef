// The console writer hook: its levels, its lines, its failures, and whole lines from two threads.
#include "log/writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>

#include "log/format.h"
#include "testsupport/output_capture.h"

namespace kit::log {
namespace {

// The default logger field is what the console lines show as "[Quillmark]". The time is the
// current one, so tests with fixed expected text must cut it off or match only the part before it.
Entry entry(Level l, std::string message, Fields fields = {{"logger", std::string("Quillmark")}}) {
  Entry e;
  e.fields = std::move(fields);
  e.time = Clock::now();
  e.level = l;
  e.message = std::move(message);
  return e;
}

// The line without its time: from the blank before the first "[" on.
std::string untimed(const std::string& line) { return line.substr(line.find(" [")); }

TEST(CommonWriter, LevelsUpToItsLevel) {
  static const struct {
    Level level;
    std::vector<Level> want;
  } kCases[] = {
      {Level::kPanic, {Level::kPanic}},
      {Level::kInfo, {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning, Level::kInfo}},
      {Level::kDebug,
       {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning, Level::kInfo, Level::kDebug}},
      {Level::kTrace, AllLevels()},
      {static_cast<Level>(9), AllLevels()},
  };
  // Levels reads only the level, so a descriptor of -1 does no harm here: nothing is written. The
  // value 9 lies past kTrace and shows that an out-of-range level selects every level rather than
  // none.
  for (const auto& c : kCases)
    EXPECT_EQ(newWriter(c.level, false, std::make_shared<kit::base::FdWriter>(-1), false)->Levels(), c.want)
        << LevelName(c.level);
}

TEST(CommonWriter, WritesConsoleOrJSONLines) {
  static const struct {
    bool json;
    bool color;
    Level level;
    const char* want;
  } kCases[] = {
      {false, false, Level::kError, " [Quillmark] ERROR: m\n"},
      {false, true, Level::kError, " [Quillmark] \33[31mERROR\33[0m: m\n"},
      {false, true, Level::kWarning, " [Quillmark] \33[33mWARNING\33[0m: m\n"},
      {false, true, Level::kInfo, " [Quillmark] INFO: m\n"},
      {true, true, Level::kError, R"({"level":"error","logger":"Quillmark","msg":"m","time":")"},
  };
  // With colour on, only the level name is wrapped in escape codes, and the info line stays plain.
  // The JSON case asks for colour too and must come out without it.
  for (const auto& c : kCases) {
    // A fresh file for each case, so that its contents are exactly one line.
    kit::testsupport::TempFd out;
    auto w = newWriter(Level::kInfo, c.json, std::make_shared<kit::base::FdWriter>(out.fd()), c.color);
    EXPECT_TRUE(w->Fire(entry(c.level, "m")).ok());
    std::string got = out.contents();
    if (c.json) {
      EXPECT_EQ(got.find(c.want), 0u) << got;
      // The expected JSON text stops where the time begins, so the end is checked apart: the
      // time's closing quote, the brace and the line break.
      EXPECT_EQ(got.substr(got.size() - 3), "\"}\n");
    } else {
      EXPECT_EQ(untimed(got), c.want);
    }
  }
}

TEST(CommonWriter, FormattingErrorsAreReturnedUnchanged) {
  kit::testsupport::TempFd out;
  auto w = newWriter(Level::kInfo, true, std::make_shared<kit::base::FdWriter>(out.fd()), false);
  // JSON has no form for infinity, so the formatter fails before there is a line to write, and the
  // output must stay empty.
  base::Error err = w->Fire(entry(Level::kInfo, "m", {{"x", std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(err.text(), "failed to marshal fields to JSON, json: unsupported value: +Inf");
  EXPECT_EQ(out.contents(), "");
}

TEST(CommonWriter, WriteErrorsAreReturned) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The read end is open but not writable, so each write(2) on it fails with a bad descriptor
  // error, without the test depending on a closed number that could be reused.
  auto w =
      newWriter(Level::kInfo, false, std::make_shared<kit::base::FdWriter>(fds[0]), false);  // the read end
  EXPECT_EQ(w->Fire(entry(Level::kInfo, "m")).text(),
            fmt::format("write fd {}: bad file descriptor", fds[0]));
  close(fds[0]);
  close(fds[1]);
}

TEST(CommonWriter, ConsoleWriterWritesToStandardOutput) {
  for (bool json : {false, true}) {
    // The redirection must stand before the writer is built, because NewConsoleWriter asks then
    // whether the output is a terminal.
    kit::testsupport::Redirect out(STDOUT_FILENO);
    auto w = NewConsoleWriter(Level::kDebug, json,
                              kit::base::Env::Default());  // standard output is a file now: no colour
    // Panic through debug makes six; trace is less severe than kDebug and is left out.
    EXPECT_EQ(w->Levels().size(), 6u);
    EXPECT_TRUE(w->Fire(entry(Level::kError, "to stdout")).ok());
    std::string got = out.take();
    if (json) {
      EXPECT_EQ(got.find(R"({"level":"error","logger":"Quillmark","msg":"to stdout",)"), 0u) << got;
    } else {
      EXPECT_EQ(untimed(got), " [Quillmark] ERROR: to stdout\n");
    }
  }
}

// A socket that keeps the bounds of each write: every read gives what one write(2) wrote.
class WriteCounter {
 public:
  // SOCK_SEQPACKET keeps record bounds; a pipe or a stream socket would run neighbouring writes
  // together, and the tests could not count them.
  WriteCounter() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0); }
  ~WriteCounter() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[0]; }
  // Each write so far, in order.
  std::vector<std::string> writes() {
    std::vector<std::string> got;
    char buf[1 << 16];
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop instead of
    // blocking. A record longer than the 64 KiB buffer would be cut, so the tests that use this
    // keep their batches short.
    for (ssize_t n; (n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, n);
    return got;
  }

 private:
  int fds_[2];
};

// The pointers lead into `entries`, which must outlive them and must not grow while they are in
// use.
std::vector<const Entry*> pointers(const std::vector<Entry>& entries) {
  std::vector<const Entry*> out;
  for (const Entry& e : entries) out.push_back(&e);
  return out;
}

TEST(CommonWriter, ABatchIsOneWriteAndOneEntryOneWrite) {
  WriteCounter out;
  auto w = newWriter(Level::kInfo, false, std::make_shared<kit::base::FdWriter>(out.fd()), false);
  std::vector<Entry> entries = {entry(Level::kInfo, "a"), entry(Level::kError, "b"),
                                entry(Level::kWarning, "c\n")};
  std::vector<HookFailure> failed;
  w->FireBatch(pointers(entries), failed);
  EXPECT_TRUE(failed.empty());
  EXPECT_TRUE(w->Fire(entry(Level::kInfo, "alone")).ok());
  auto writes = out.writes();
  // Three entries through FireBatch and one through Fire give two records: the whole batch, then
  // the single line.
  ASSERT_EQ(writes.size(), 2u);
  std::string batch;
  // Formatting the same entries again gives the same times, so the batch can be compared byte for
  // byte, without untimed.
  for (const Entry& e : entries) batch += *ConsoleFormatter(false).Format(e);
  EXPECT_EQ(writes[0], batch);
  EXPECT_EQ(untimed(writes[1]), " [Quillmark] INFO: alone\n");
}

TEST(CommonWriter, InABatchAnEntryThatCannotBeFormattedFailsAlone) {
  WriteCounter out;
  auto w = newWriter(Level::kInfo, true, std::make_shared<kit::base::FdWriter>(out.fd()), false);
  std::vector<Entry> entries = {entry(Level::kInfo, "a"), entry(Level::kInfo, "nan", {{"x", std::nan("")}}),
                                entry(Level::kInfo, "c")};
  std::vector<HookFailure> failed;
  w->FireBatch(pointers(entries), failed);
  ASSERT_EQ(failed.size(), 1u);
  // The index is the entry's place in the batch that was passed in.
  EXPECT_EQ(failed[0].index, 1u);
  EXPECT_EQ(failed[0].err.text(), "failed to marshal fields to JSON, json: unsupported value: NaN");
  auto writes = out.writes();
  ASSERT_EQ(writes.size(), 1u);
  // The lines around the failed entry join into one write, with nothing of the failed one between
  // them.
  EXPECT_EQ(writes[0], *JSONFormatter().Format(entries[0]) + *JSONFormatter().Format(entries[2]));
}

TEST(CommonWriter, AFailedWriteFailsEveryEntryInIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto w =
      newWriter(Level::kInfo, true, std::make_shared<kit::base::FdWriter>(fds[0]), false);  // the read end
  // Four entries, each failing its own way: "a" and "d" are short lines on either side of a long
  // message, which is written on its own, and "nan" never reaches a write.
  std::vector<Entry> entries = {entry(Level::kInfo, "a"), entry(Level::kInfo, "nan", {{"x", std::nan("")}}),
                                entry(Level::kInfo, std::string(kLongMessage, 'l')),
                                entry(Level::kInfo, "d")};
  std::vector<HookFailure> failed;
  w->FireBatch(pointers(entries), failed);
  std::vector<std::string> got;
  for (const HookFailure& f : failed) got.push_back(std::to_string(f.index) + " " + f.err.text());
  const std::string bad = fmt::format("write fd {}: bad file descriptor", fds[0]);
  // Failures come in batch order. Entry 1 keeps its formatting error, while the other three carry
  // the error of the write that held them.
  EXPECT_EQ(got, (std::vector<std::string>{"0 " + bad,
                                           "1 failed to marshal fields to JSON, json: unsupported value: NaN",
                                           "2 " + bad, "3 " + bad}));
  close(fds[0]);
  close(fds[1]);
}

// A message of kLongMessage bytes or more goes out from where it stands, between the lines before and
// after it, each line whole and in order.
TEST(CommonWriter, ALongMessageInABatch) {
  for (bool json : {false, true}) {
    kit::testsupport::TempFd out;
    auto w = newWriter(Level::kInfo, json, std::make_shared<kit::base::FdWriter>(out.fd()), false);
    std::vector<Entry> entries = {entry(Level::kInfo, "before"),
                                  entry(Level::kInfo, std::string(kLongMessage + 5, 'l')),
                                  entry(Level::kInfo, "after")};
    std::vector<HookFailure> failed;
    w->FireBatch(pointers(entries), failed);
    EXPECT_TRUE(failed.empty());
    std::string want;
    // AppendTo builds even the long line whole in memory, so the comparison shows that the
    // streamed pieces add up to the same bytes.
    for (const Entry& e : entries) ASSERT_TRUE(w->formatter->AppendTo(e, want).ok());
    // Compared with == so that a failure prints only the json flag, not two texts of more than
    // kLongMessage bytes.
    EXPECT_TRUE(out.contents() == want) << json;
  }
}

TEST(CommonWriter, TwoThreadsGiveWholeLines) {
  // Set before any thread starts, because changing the environment is not safe while other threads
  // may read it. UTC also fixes the width of the time, which `whole` relies on.
  setenv("TZ", "UTC", 1);
  tzset();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // Must drain the pipe while the writers run: 20000 lines of over 300 bytes are more than 6 MB,
  // far beyond what a pipe holds, so without a reader the writers would block and never be joined.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<std::size_t>(n));
  });

  constexpr int kLines = 10000;
  auto lg = std::make_shared<Logger>(-1, Level::kDebug, std::make_unique<ConsoleFormatter>(false));
  lg->AddHook(newWriter(Level::kDebug, false, std::make_shared<kit::base::FdWriter>(fds[1]), false));
  // Each thread fills its own Entry; the logger, its hook and the pipe are what the two share.
  auto run = [&](char fill) {
    Entry e;
    e.logger = lg;
    e.fields = {{"logger", std::string(1, fill)}};
    for (int i = 0; i < kLines; ++i) e.Infof("{} {}", i, std::string(300, fill));
  };
  std::thread a(run, 'a');
  std::thread b(run, 'b');
  a.join();
  b.join();
  // The order matters: once both writers are done, closing the last write end lets read return 0
  // and the reader finish. Joining it before this would wait forever, and fds[0] must stay open
  // until it has ended.
  close(fds[1]);
  reader.join();
  close(fds[0]);

  // "<time> [x] INFO: <number> xxx...x\n" with x the same letter throughout.
  auto whole = [](const std::string& line, char& fill) {
    std::size_t open = line.find(" [");
    // The size check keeps the letter at open + 2 and the tail from open + 3 within the line.
    if (open != 28 || line.size() < open + 4) return false;  // the time is 28 characters in UTC
    fill = line[open + 2];
    std::string tail = line.substr(open + 3);
    std::string prefix = "] INFO: ";
    // Searches past the 8-character prefix for the blank after the number: in "] INFO: 42 aaa" it
    // is at 10, so the fill starts at 11 and must be exactly 300 letters and the line break.
    std::size_t blank = tail.find(' ', prefix.size());
    return (fill == 'a' || fill == 'b') && tail.compare(0, prefix.size(), prefix) == 0 &&
           blank != std::string::npos && tail.substr(blank + 1) == std::string(300, fill) + "\n";
  };
  int count[2] = {0, 0};
  std::size_t at = 0;
  for (std::size_t nl; (nl = received.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = received.substr(at, nl + 1 - at);
    char fill = 0;
    ASSERT_TRUE(whole(line, fill)) << line;
    ++count[fill == 'a' ? 0 : 1];
  }
  // `at` stands just past the last line break, so it equals the size only if no partial line is
  // left over.
  EXPECT_EQ(at, received.size());
  // With every line whole, the counts show that no line of either thread was lost or doubled.
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}

}  // namespace
}  // namespace kit::log
