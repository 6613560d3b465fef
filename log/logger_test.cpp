// The leveled logger (threshold, hooks, own output, failures), entries, Init and LogEntry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

#include "log/format.h"
#include "log/log.h"
#include "log/writer.h"
#include "testsupport/default_logger.h"
#include "testsupport/output_capture.h"

namespace kit::log {
namespace {

using kit::testsupport::KeepDefaultLogger;
using kit::testsupport::Redirect;
using kit::testsupport::TempFd;

// Records "name:level:message" for every entry it is fired with, and fails when told to.
class RecordingHook : public Hook {
 public:
  // Hooks of one test share the vector behind `seen`, so the order of its elements shows the order
  // in which different hooks ran. It is held by reference and has to outlive the logger that owns
  // the hook.
  RecordingHook(std::string name, std::vector<Level> levels, std::vector<std::string>& seen,
                std::string fail = "")
      : name_(std::move(name)), levels_(std::move(levels)), seen_(seen), fail_(std::move(fail)) {}
  // AddHook asks for the levels once and stores the answer with the hook, so a change to `levels_`
  // after that would have no effect on which entries arrive.
  std::vector<Level> Levels() const override { return levels_; }
  base::Error Fire(const Entry& e) override {
    // Recorded before the result is chosen, so a hook told to fail still shows up in `seen`. That
    // lets a test tell a hook that ran and failed from one that was skipped.
    seen_.push_back(name_ + ":" + std::string(LevelName(e.level)) + ":" + e.message);
    last = e;
    // Taken before the reset below, and kept as a raw pointer for comparing addresses: it does not
    // keep the logger alive.
    lastLogger = e.logger.get();
    last.logger.reset();  // the logger holds this hook: keeping it here would make a cycle
    return fail_.empty() ? base::Error() : base::Error::New(base::ErrorCode::kIO, fail_);
  }
  // A copy of the entry as the hook received it, so after the mask was applied and the time filled
  // in, but without its logger.
  Entry last;
  Logger* lastLogger = nullptr;

 private:
  std::string name_;
  std::vector<Level> levels_;
  std::vector<std::string>& seen_;
  std::string fail_;
};

// An entry with no fields bound to `lg`.
Entry on(std::shared_ptr<Logger> lg) {
  Entry e;
  e.logger = std::move(lg);
  return e;
}

// Counts the entries it formats; writes the message and a newline.
class CountingFormatter : public Formatter {
 public:
  // The formatter is moved into the logger, so the counter lives in the test, where it can still
  // be read. Being a reference, it can also be raised from the const Format.
  explicit CountingFormatter(int& count) : count_(count) {}
  base::Result<std::string> Format(const Entry& e) const override {
    ++count_;
    return e.message + "\n";
  }

 private:
  int& count_;
};

// The threshold is checked before the hooks are looked up and before formatting, so the debug and
// trace calls show up neither in the count, nor in the output, nor in `seen`. Five calls leave
// three entries.
TEST(Logger, EntriesAboveTheThresholdAreNotFormatted) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<CountingFormatter>(formatted));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<RecordingHook>("h", AllLevels(), seen));
  Entry e = on(lg);
  e.Debugf("debug {}", 1);
  e.Log(Level::kTrace, "trace");
  e.Infof("info {}", 2);
  // Warn runs its arguments together and puts no blank next to a text, so the blank in "warn 3"
  // comes from the literal.
  e.Warn("warn ", 3);
  e.Errorf("error");
  EXPECT_EQ(formatted, 3);
  EXPECT_EQ(out.contents(), "info 2\nwarn 3\nerror\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"h:info:info 2", "h:warning:warn 3", "h:error:error"}));
  EXPECT_TRUE(e.Enabled(Level::kInfo));
  EXPECT_FALSE(e.Enabled(Level::kDebug));
}

// Hooks run in the order they were added, and one whose levels lack the entry's level is passed
// over without stopping the others. "two" is an error, so it skips "second", which takes info
// alone, and goes on to "third".
TEST(Logger, HooksFireInOrderPerLevelThenTheOwnOutput) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kTrace, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(
      std::make_shared<RecordingHook>("first", std::vector<Level>{Level::kInfo, Level::kError}, seen));
  lg->AddHook(std::make_shared<RecordingHook>("second", std::vector<Level>{Level::kInfo}, seen));
  lg->AddHook(std::make_shared<RecordingHook>("third", AllLevels(), seen));
  Entry e = on(lg);
  e.Infof("one");
  e.Errorf("two");
  e.Debugf("three");
  EXPECT_EQ(seen, (std::vector<std::string>{"first:info:one", "second:info:one", "third:info:one",
                                            "first:error:two", "third:error:two", "third:debug:three"}));
  // The entry from `on` has no "logger" field, and the console line then shows [unknown] as the
  // name.
  EXPECT_NE(out.contents().find("[unknown] DEBUG: three\n"), std::string::npos);
}

TEST(Logger, AFailingHookStopsTheRestAndIsReportedOnStandardError) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<RecordingHook>("ok", AllLevels(), seen));
  lg->AddHook(std::make_shared<RecordingHook>("bad", AllLevels(), seen, "hook broke"));
  lg->AddHook(std::make_shared<RecordingHook>("skipped", AllLevels(), seen));
  // In place before the log call, because the failure is written to the descriptor during that
  // call.
  Redirect err(STDERR_FILENO);
  on(lg).Warnf("w");
  EXPECT_EQ(err.take(), "Failed to fire hook: hook broke\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"ok:warning:w", "bad:warning:w"}));
  EXPECT_NE(out.contents().find("WARNING: w\n"), std::string::npos);  // the call goes on
}

// Counted only: nothing on standard error, and the count and first failure of single and batched
// entries.
TEST(Logger, FailuresCanBeCountedOnly) {
  // With a negative descriptor Write and WriteBatch return after the hooks, so the failures
  // counted here can come from the hook alone.
  auto lg = std::make_shared<Logger>(-1, Level::kInfo, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<RecordingHook>("bad", AllLevels(), seen, "hook broke"));
  // Failures are still counted after this, and the first is kept; just the report on standard
  // error is left out.
  lg->CountFailuresOnly();
  Redirect err(STDERR_FILENO);
  on(lg).Infof("one");
  // RecordingHook does not override FireBatch, so the base version calls Fire for each of the
  // three copies and adds one failure per entry. With the single call before, that makes 1 + 3 =
  // 4.
  std::vector<Entry> batch(3, on(lg));
  lg->WriteBatch(batch);
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(lg->failures().entries, 4u);
  EXPECT_EQ(lg->failures().first.text(), "hook broke");
}

// The mask changes the message and the text fields before any hook and the own output see them.
TEST(Logger, TheMaskIsAppliedToEveryEntry) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  auto hook = std::make_shared<RecordingHook>("h", AllLevels(), seen);
  lg->AddHook(hook);
  // The mask edits the text in place. Searching again from the start ends because the replacement
  // does not contain the word: "b secret secret" becomes "b *** secret", then "b *** ***".
  lg->SetMask([](std::string& t) {
    for (auto at = t.find("secret"); at != std::string::npos; at = t.find("secret")) t.replace(at, 6, "***");
  });
  // The mask is applied to the message and to field values that hold a string, so the integer
  // field passes through untouched.
  on(lg).WithField("extras", std::string("secret word")).WithField("n", std::int64_t{7}).Infof("a secret");
  EXPECT_EQ(std::get<std::string>(hook->last.fields.at("extras")), "*** word");
  std::vector<Entry> batch{on(lg)};
  batch[0].message = "b secret secret";
  lg->WriteBatch(batch);
  EXPECT_EQ(seen, (std::vector<std::string>{"h:info:a ***", "h:info:b *** ***"}));
  EXPECT_EQ(out.contents().find("secret"), std::string::npos) << out.contents();
}

TEST(Logger, AFailingWriteIsReportedOnStandardError) {
  int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // More than a check of open: a negative descriptor means discarded output to the logger, which
  // would return before writing and leave no failure to report.
  ASSERT_GE(readOnly, 0);
  auto lg = std::make_shared<Logger>(readOnly, Level::kInfo, std::make_unique<ConsoleFormatter>(false));
  Redirect err(STDERR_FILENO);
  on(lg).Infof("lost");
  EXPECT_EQ(err.take(), fmt::format("Failed to write to log, write fd {}: bad file descriptor\n", readOnly));
  close(readOnly);
}

TEST(Logger, AFailingOwnFormatterIsReportedOnStandardError) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<JSONFormatter>());
  Redirect err(STDERR_FILENO);
  // JSON has no NaN, so formatting fails. Write then skips its own output for this entry, which is
  // why the file stays empty instead of holding part of a line.
  on(lg).WithField("x", std::numeric_limits<double>::quiet_NaN()).Infof("m");
  EXPECT_EQ(err.take(),
            "Failed to obtain reader, failed to marshal fields to JSON, json: unsupported value: NaN\n");
  EXPECT_EQ(out.contents(), "");
}

// A hook that logs through its own logger: the lock must not be held while hooks run.
class ReentrantHook : public Hook {
 public:
  // Warning alone, so the info entry logged from Fire does not fire this hook again. With info in
  // the list it would call itself without end.
  std::vector<Level> Levels() const override { return {Level::kWarning}; }
  base::Error Fire(const Entry& e) override {
    // Logs through the logger the entry carries. An entry without one would go to the default
    // logger instead, so tests that use this hook must bind their entries.
    on(e.logger).Infof("seen: {}", e.message);
    return {};
  }
};

// The logger's mutex is not recursive, so holding it while the hook runs would block the nested
// call. The nested line comes first because the outer entry reaches its own output after its hooks
// are done.
TEST(Logger, HooksRunOutsideTheLock) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<CountingFormatter>(formatted));
  lg->AddHook(std::make_shared<ReentrantHook>());
  on(lg).Warnf("w");
  EXPECT_EQ(out.contents(), "seen: w\nw\n");
}

TEST(Logger, TheWrittenEntryCarriesFieldsTimeLevelAndMessage) {
  auto lg = std::make_shared<Logger>(-1, Level::kTrace, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  auto hook = std::make_shared<RecordingHook>("h", AllLevels(), seen);
  lg->AddHook(hook);
  Entry base = on(lg).WithField("a", std::int64_t{1});
  // WithFields works on a copy and replaces a key that is already there, so `more` has "a" as text
  // plus "b", while `base` keeps its one integer field.
  Entry more = base.WithFields({{"b", true}, {"a", std::string("replaced")}});
  EXPECT_EQ(base.fields.size(), 1u);  // unchanged by adding fields
  EXPECT_EQ(more.logger, lg);

  // No time is set on the entry, so Write takes it from the clock. The two readings around the
  // call bound the value.
  auto before = Clock::now();
  more.Log(Level::kTrace, "m");
  ASSERT_TRUE(hook->last.time);
  EXPECT_GE(*hook->last.time, before);
  EXPECT_LE(*hook->last.time, Clock::now());
  EXPECT_EQ(hook->lastLogger, lg.get());
  EXPECT_EQ(hook->last.level, Level::kTrace);
  EXPECT_EQ(hook->last.message, "m");
  EXPECT_EQ(std::get<std::string>(hook->last.fields.at("a")), "replaced");
  EXPECT_EQ(std::get<bool>(hook->last.fields.at("b")), true);

  Entry timed = more;
  // A time that is already set is kept: Write stamps just the entries that come without one.
  timed.time = Clock::time_point(std::chrono::seconds(5));
  timed.Infof("t");
  EXPECT_EQ(*hook->last.time, Clock::time_point(std::chrono::seconds(5)));
}

TEST(Logger, PanicLevelReturns) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<CountingFormatter>(formatted));
  on(lg).Log(Level::kPanic, "p");
  EXPECT_EQ(out.contents(), "p\n");
}

// Records each batch it is fired with as "name:message,message,..."; fails on the messages in `failOn`.
class BatchHook : public Hook {
 public:
  // Messages listed in `failOn` are refused one by one; the rest of the same batch counts as
  // delivered.
  BatchHook(std::string name, std::vector<Level> levels, std::vector<std::string>& seen,
            std::vector<std::string> failOn = {})
      : name_(std::move(name)), levels_(std::move(levels)), seen_(seen), failOn_(std::move(failOn)) {}
  std::vector<Level> Levels() const override { return levels_; }
  // Fails on purpose, so a logger that fired this hook entry by entry would show up through its
  // failures and through the missing record in `seen`.
  base::Error Fire(const Entry&) override {
    return base::Error::New(base::ErrorCode::kIO, "fired one by one");
  }
  void FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) override {
    std::string got = name_ + ":";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      got += (i ? "," : "") + batch[i]->message;
      if (std::find(failOn_.begin(), failOn_.end(), batch[i]->message) != failOn_.end()) {
        // The index is the position in this batch, not in what the caller passed to WriteBatch,
        // which maps it back to find the entry to withhold from later hooks.
        failed.push_back(
            {i, base::Error::New(base::ErrorCode::kIO, name_ + " refused " + batch[i]->message)});
      }
    }
    // One element per call, refused messages included, so `seen` shows how the entries were
    // grouped.
    seen_.push_back(got);
  }

 private:
  std::string name_;
  std::vector<Level> levels_;
  std::vector<std::string>& seen_;
  std::vector<std::string> failOn_;
};

// The time stays unset. A null logger is enough for WriteBatch called directly, and LogEntries
// fills it in with the default one.
Entry at(Level l, std::string message, std::shared_ptr<Logger> lg = nullptr) {
  Entry e;
  e.logger = std::move(lg);
  e.level = l;
  e.message = std::move(message);
  return e;
}

// A batch is written as its entries would be one by one: the threshold, each hook with the entries of
// its levels in order, an entry a hook fails on withheld from the later hooks, the own output.
TEST(WriteBatch, EveryHookSeesEveryEntryOfItsLevels) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kDebug, std::make_unique<CountingFormatter>(formatted));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<BatchHook>("all", AllLevels(), seen, std::vector<std::string>{"w1"}));
  lg->AddHook(std::make_shared<RecordingHook>(
      "one-by-one", std::vector<Level>{Level::kWarning, Level::kDebug}, seen, "hook broke"));
  lg->AddHook(
      std::make_shared<BatchHook>("errors", std::vector<Level>{Level::kWarning, Level::kError}, seen));
  std::vector<Entry> batch;
  batch.push_back(at(Level::kInfo, "i1"));
  batch.push_back(at(Level::kWarning, "w1"));
  batch.push_back(at(Level::kTrace, "t1"));  // above the threshold
  batch.push_back(at(Level::kDebug, "d1"));
  batch.push_back(at(Level::kError, "e1"));
  batch.push_back(at(Level::kWarning, "w2"));
  Redirect err(STDERR_FILENO);
  lg->WriteBatch(batch);
  // "all" refuses w1, so "one-by-one" gets d1 and w2 and fails on both. Their batch positions 0
  // and 1 stand for places 2 and 4 among the five live entries, and "errors" is left with e1.
  EXPECT_EQ(err.take(),
            "Failed to fire hook: all refused w1\n"
            "Failed to fire hook: hook broke\n"
            "Failed to fire hook: hook broke\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"all:i1,w1,d1,e1,w2", "one-by-one:debug:d1",
                                            "one-by-one:warning:w2", "errors:e1"}));
  // A failed hook withholds an entry from later hooks but not from the logger's own output, so the
  // refused entries are written as well.
  EXPECT_EQ(out.contents(), "i1\nw1\nd1\ne1\nw2\n");
  // WriteBatch stamps the caller's entries in place, so the time can be read back here. The trace
  // entry is dropped before that step and stays without one.
  ASSERT_TRUE(batch[0].time);
  EXPECT_EQ(batch[0].time, batch[5].time);  // one time for the batch
}

// A hook may log through its own logger while a batch is fired.
TEST(WriteBatch, HooksRunOutsideTheLock) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::kInfo, std::make_unique<CountingFormatter>(formatted));
  lg->AddHook(std::make_shared<ReentrantHook>());
  std::vector<Entry> batch;
  // Bound to `lg` because ReentrantHook logs through the entry's own logger.
  batch.push_back(at(Level::kWarning, "a", lg));
  batch.push_back(at(Level::kWarning, "b", lg));
  lg->WriteBatch(batch);
  // Both entries are fired before either is written. Two single calls would give "seen: a", "a",
  // "seen: b", "b" instead.
  EXPECT_EQ(out.contents(), "seen: a\nseen: b\na\nb\n");
}

TEST(LogEntries, InOrderThroughTheLoggerOfEachEntry) {
  // Init assigns to a slot shared by the whole process and keeps nothing of what was there, so
  // this stands before the call.
  KeepDefaultLogger keep;
  std::vector<std::string> seen;
  auto other = std::make_shared<Logger>(-1, Level::kInfo, std::make_unique<ConsoleFormatter>(false));
  other->AddHook(std::make_shared<BatchHook>("other", AllLevels(), seen));
  Init("Capture", {std::make_shared<BatchHook>("default", AllLevels(), seen)});
  std::vector<Entry> entries;
  entries.push_back(at(Level::kInfo, "1"));
  entries.push_back(at(Level::kInfo, "2", getOriginalLogger()));
  entries.push_back(at(Level::kInfo, "3", other));
  entries.push_back(at(Level::kInfo, "4"));
  entries.push_back(at(Level::kTrace, "5"));
  LogEntries(entries);
  // Neighbours with the same logger form one batch: 1 and 2, since 1 was given the default logger,
  // then 3, then 4 and 5. Entry 4 does not join the first batch, as that would break the order,
  // and 5 falls to the debug threshold.
  EXPECT_EQ(seen, (std::vector<std::string>{"default:1,2", "other:3", "default:4"}));
  EXPECT_EQ(entries[0].logger, getOriginalLogger());
  EXPECT_FALSE(entries[0].fields.count("logger"));  // the default logger's fields are not added
}

TEST(RunTogether, BlankOnlyBetweenTwoNonTexts) {
  // A blank needs a non-text on both sides: between 1 and 2, and between the error and true. None
  // stands around "b", which is a text.
  EXPECT_EQ(RunTogether("a", 1, 2, "b", base::Error::New(base::ErrorCode::kUnknown, "boom"), true),
            "a1 2bboom true");
  // A std::string counts as text just as a literal does, so the blank before "y" is its own.
  EXPECT_EQ(RunTogether("x=", 1.5, std::string(" y")), "x=1.5 y");
  EXPECT_EQ(RunTogether(1000000.0, std::int64_t{3}), "1e+06 3");
  EXPECT_EQ(RunTogether(), "");
}

// After Init: the logger's own output is discarded, threshold debug, only the hooks write.
TEST(Init, OnlyTheHooksWriteAndTraceNeverDoes) {
  KeepDefaultLogger keep;
  static const struct {
    Level writerLevel;
    const char* want;
  } kCases[] = {
      {Level::kInfo, "[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
      {Level::kDebug, "[Quillmark] DEBUG: d\n[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
      {Level::kTrace, "[Quillmark] DEBUG: d\n[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
  };
  // The last two cases expect the same lines: Init sets the logger's threshold to debug, so a
  // trace entry is dropped before a writer that would accept it is asked.
  for (const auto& c : kCases) {
    TempFd out;
    Redirect stdoutFile(STDOUT_FILENO);
    Init("Quillmark",
         {newWriter(c.writerLevel, false, std::make_shared<kit::base::FdWriter>(out.fd()), false)});
    Default().Log(Level::kTrace, "t");
    Debugf("d");
    Infof("i");
    Error("e");
    EXPECT_EQ(stdoutFile.take(), "");
    std::string got;
    for (std::size_t at = 0, nl; (nl = out.contents().find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = out.contents().substr(at, nl + 1 - at);
      // Cuts off the time, which differs from run to run, and keeps the line from its "[" on. If "
      // [" were missing, npos + 1 wraps to 0 and the whole line stays, so the comparison fails
      // visibly.
      got += line.substr(line.find(" [") + 1);
    }
    EXPECT_EQ(got, c.want) << LevelName(c.writerLevel);
    EXPECT_EQ(getOriginalLogger(), Default().logger);
    EXPECT_EQ(getOriginalLogger()->threshold(), Level::kDebug);
  }
}

TEST(Init, HooksAreAddedInOrderAndEntriesStayWithTheirLogger) {
  KeepDefaultLogger keep;
  std::vector<std::string> seen;
  Init("first", {std::make_shared<RecordingHook>("a", AllLevels(), seen)});
  // The entry takes a copy of the default fields and a share in the first logger, which keeps that
  // logger and its hook alive after the second Init replaces the slot.
  Entry early = WithField("k", std::string("v"));
  Init("second", {std::make_shared<RecordingHook>("b", AllLevels(), seen),
                  std::make_shared<RecordingHook>("c", std::vector<Level>{Level::kWarning}, seen)});
  early.Warnf("old");
  Warnf("new");
  EXPECT_EQ(seen, (std::vector<std::string>{"a:warning:old", "b:warning:new", "c:warning:new"}));
  EXPECT_EQ(std::get<std::string>(Default().fields.at("logger")), "second");
  EXPECT_EQ(std::get<std::string>(early.fields.at("logger")), "first");
}

TEST(LogEntry, UnboundEntryUsesTheUnderlyingLoggerWithoutItsFields) {
  KeepDefaultLogger keep;
  TempFd out;
  Init("Capture", {newWriter(Level::kDebug, false, std::make_shared<kit::base::FdWriter>(out.fd()), false)});
  Entry e;
  e.level = Level::kWarning;
  e.message = "from the tool\n";
  // A fixed time makes the whole line predictable. Its text depends on the local zone, so the
  // expected value is built with appendTime and not written out.
  e.time = Clock::time_point(std::chrono::seconds(0));
  LogEntry(e);
  std::string got = out.contents();
  std::string time;
  appendTime(time, Clock::time_point(std::chrono::seconds(0)));
  // LogEntry borrows the default logger but not the fields of the default entry, so the name is
  // [unknown] and not [Capture]. The message brings its own newline, and no second one is
  // expected.
  EXPECT_EQ(got, time + " [unknown] WARNING: from the tool\n");
}

TEST(LogEntry, LevelsAfterInit) {
  KeepDefaultLogger keep;
  static const struct {
    Level writerLevel;
    Level entryLevel;
    bool written;
  } kCases[] = {
      {Level::kDebug, Level::kTrace, false}, {Level::kInfo, Level::kDebug, false},
      {Level::kDebug, Level::kDebug, true},  {Level::kInfo, Level::kInfo, true},
      {Level::kInfo, Level::kFatal, true},   {Level::kInfo, Level::kPanic, true},
  };
  for (const auto& c : kCases) {
    TempFd out;
    Init("Capture", {newWriter(c.writerLevel, true, std::make_shared<kit::base::FdWriter>(out.fd()), false)});
    Entry e;
    e.level = c.entryLevel;
    e.message = "m";
    e.fields = {{"external_parsed", true}};
    LogEntry(e);  // returns also for fatal and panic
    EXPECT_EQ(!out.contents().empty(), c.written)
        << LevelName(c.writerLevel) << " " << LevelName(c.entryLevel);
    if (c.written) {
      // Position 0 means the line starts with this text. The remainder is not compared, as it
      // holds the level, which changes from case to case.
      EXPECT_EQ(out.contents().find(R"({"external_parsed":true,"level":")"), 0u) << out.contents();
    }
  }
}

}  // namespace
}  // namespace kit::log
