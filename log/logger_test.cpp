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
#include "testsupport/output_capture.h"

namespace kit::log {
namespace {

using kit::testsupport::Redirect;
using kit::testsupport::TempFd;

// Records "name:level:message" for every entry it is fired with, and fails when told to.
class recordingHook : public Hook {
 public:
  recordingHook(std::string name, std::vector<Level> levels, std::vector<std::string>& seen,
                std::string fail = "")
      : name_(std::move(name)), levels_(std::move(levels)), seen_(seen), fail_(std::move(fail)) {}
  std::vector<Level> Levels() const override { return levels_; }
  base::Error Fire(const Entry& e) override {
    seen_.push_back(name_ + ":" + std::string(LevelName(e.level)) + ":" + e.message);
    last = e;
    lastLogger = e.logger.get();
    last.logger.reset();  // the logger holds this hook: keeping it here would make a cycle
    return fail_.empty() ? base::Error() : base::Error::New(base::ErrorCode::kIO, fail_);
  }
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
class countingFormatter : public Formatter {
 public:
  explicit countingFormatter(int& count) : count_(count) {}
  base::Result<std::string> Format(const Entry& e) const override {
    ++count_;
    return e.message + "\n";
  }

 private:
  int& count_;
};

TEST(Logger, EntriesAboveTheThresholdAreNotFormatted) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<countingFormatter>(formatted));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<recordingHook>("h", AllLevels(), seen));
  Entry e = on(lg);
  e.Debugf("debug {}", 1);
  e.Log(Level::Trace, "trace");
  e.Infof("info {}", 2);
  e.Warn("warn ", 3);
  e.Errorf("error");
  EXPECT_EQ(formatted, 3);
  EXPECT_EQ(out.contents(), "info 2\nwarn 3\nerror\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"h:info:info 2", "h:warning:warn 3", "h:error:error"}));
  EXPECT_TRUE(e.Enabled(Level::Info));
  EXPECT_FALSE(e.Enabled(Level::Debug));
}

TEST(Logger, HooksFireInOrderPerLevelThenTheOwnOutput) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Trace, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<recordingHook>("first", std::vector<Level>{Level::Info, Level::Error}, seen));
  lg->AddHook(std::make_shared<recordingHook>("second", std::vector<Level>{Level::Info}, seen));
  lg->AddHook(std::make_shared<recordingHook>("third", AllLevels(), seen));
  Entry e = on(lg);
  e.Infof("one");
  e.Errorf("two");
  e.Debugf("three");
  EXPECT_EQ(seen, (std::vector<std::string>{"first:info:one", "second:info:one", "third:info:one",
                                            "first:error:two", "third:error:two", "third:debug:three"}));
  EXPECT_NE(out.contents().find("[unknown] DEBUG: three\n"), std::string::npos);
}

TEST(Logger, AFailingHookStopsTheRestAndIsReportedOnStandardError) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<recordingHook>("ok", AllLevels(), seen));
  lg->AddHook(std::make_shared<recordingHook>("bad", AllLevels(), seen, "hook broke"));
  lg->AddHook(std::make_shared<recordingHook>("skipped", AllLevels(), seen));
  Redirect err(STDERR_FILENO);
  on(lg).Warnf("w");
  EXPECT_EQ(err.take(), "Failed to fire hook: hook broke\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"ok:warning:w", "bad:warning:w"}));
  EXPECT_NE(out.contents().find("WARNING: w\n"), std::string::npos);  // the call goes on
}

// Counted only: nothing on standard error, and the count and first failure of single and batched
// entries.
TEST(Logger, FailuresCanBeCountedOnly) {
  auto lg = std::make_shared<Logger>(-1, Level::Info, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<recordingHook>("bad", AllLevels(), seen, "hook broke"));
  lg->CountFailuresOnly();
  Redirect err(STDERR_FILENO);
  on(lg).Infof("one");
  std::vector<Entry> batch(3, on(lg));
  lg->WriteBatch(batch);
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(lg->failures().entries, 4u);
  EXPECT_EQ(lg->failures().first.text(), "hook broke");
}

// The mask changes the message and the text fields before any hook and the own output see them.
TEST(Logger, TheMaskIsAppliedToEveryEntry) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  auto hook = std::make_shared<recordingHook>("h", AllLevels(), seen);
  lg->AddHook(hook);
  lg->SetMask([](std::string& t) {
    for (auto at = t.find("secret"); at != std::string::npos; at = t.find("secret")) t.replace(at, 6, "***");
  });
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
  ASSERT_GE(readOnly, 0);
  auto lg = std::make_shared<Logger>(readOnly, Level::Info, std::make_unique<ConsoleFormatter>(false));
  Redirect err(STDERR_FILENO);
  on(lg).Infof("lost");
  EXPECT_EQ(err.take(), fmt::format("Failed to write to log, write fd {}: bad file descriptor\n", readOnly));
  close(readOnly);
}

TEST(Logger, AFailingOwnFormatterIsReportedOnStandardError) {
  TempFd out;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<jsonFormatter>());
  Redirect err(STDERR_FILENO);
  on(lg).WithField("x", std::numeric_limits<double>::quiet_NaN()).Infof("m");
  EXPECT_EQ(err.take(),
            "Failed to obtain reader, failed to marshal fields to JSON, json: unsupported value: NaN\n");
  EXPECT_EQ(out.contents(), "");
}

// A hook that logs through its own logger: the lock must not be held while hooks run.
class reentrantHook : public Hook {
 public:
  std::vector<Level> Levels() const override { return {Level::Warning}; }
  base::Error Fire(const Entry& e) override {
    on(e.logger).Infof("seen: {}", e.message);
    return {};
  }
};

TEST(Logger, HooksRunOutsideTheLock) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<countingFormatter>(formatted));
  lg->AddHook(std::make_shared<reentrantHook>());
  on(lg).Warnf("w");
  EXPECT_EQ(out.contents(), "seen: w\nw\n");
}

TEST(Logger, TheWrittenEntryCarriesFieldsTimeLevelAndMessage) {
  auto lg = std::make_shared<Logger>(-1, Level::Trace, std::make_unique<ConsoleFormatter>(false));
  std::vector<std::string> seen;
  auto hook = std::make_shared<recordingHook>("h", AllLevels(), seen);
  lg->AddHook(hook);
  Entry base = on(lg).WithField("a", std::int64_t{1});
  Entry more = base.WithFields({{"b", true}, {"a", std::string("replaced")}});
  EXPECT_EQ(base.fields.size(), 1u);  // unchanged by adding fields
  EXPECT_EQ(more.logger, lg);

  auto before = Clock::now();
  more.Log(Level::Trace, "m");
  ASSERT_TRUE(hook->last.time);
  EXPECT_GE(*hook->last.time, before);
  EXPECT_LE(*hook->last.time, Clock::now());
  EXPECT_EQ(hook->lastLogger, lg.get());
  EXPECT_EQ(hook->last.level, Level::Trace);
  EXPECT_EQ(hook->last.message, "m");
  EXPECT_EQ(std::get<std::string>(hook->last.fields.at("a")), "replaced");
  EXPECT_EQ(std::get<bool>(hook->last.fields.at("b")), true);

  Entry timed = more;
  timed.time = Clock::time_point(std::chrono::seconds(5));
  timed.Infof("t");
  EXPECT_EQ(*hook->last.time, Clock::time_point(std::chrono::seconds(5)));
}

int exitCode = -1;

TEST(Logger, FatalWritesThenRunsTheExitAction) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<countingFormatter>(formatted));
  lg->setExitAction([](int code) { exitCode = code; });
  on(lg).Fatalf("bad {}", 1);
  EXPECT_EQ(exitCode, 1);
  exitCode = -1;
  on(lg).Fatal("worse", 2);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(out.contents(), "bad 1\nworse2\n");
}

TEST(Logger, PanicLevelReturns) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<countingFormatter>(formatted));
  on(lg).Log(Level::Panic, "p");
  EXPECT_EQ(out.contents(), "p\n");
}

// Records each batch it is fired with as "name:message,message,..."; fails on the messages in `failOn`.
class batchHook : public Hook {
 public:
  batchHook(std::string name, std::vector<Level> levels, std::vector<std::string>& seen,
            std::vector<std::string> failOn = {})
      : name_(std::move(name)), levels_(std::move(levels)), seen_(seen), failOn_(std::move(failOn)) {}
  std::vector<Level> Levels() const override { return levels_; }
  base::Error Fire(const Entry&) override {
    return base::Error::New(base::ErrorCode::kIO, "fired one by one");
  }
  void FireBatch(std::span<const Entry* const> batch, std::vector<HookFailure>& failed) override {
    std::string got = name_ + ":";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      got += (i ? "," : "") + batch[i]->message;
      if (std::find(failOn_.begin(), failOn_.end(), batch[i]->message) != failOn_.end()) {
        failed.push_back(
            {i, base::Error::New(base::ErrorCode::kIO, name_ + " refused " + batch[i]->message)});
      }
    }
    seen_.push_back(got);
  }

 private:
  std::string name_;
  std::vector<Level> levels_;
  std::vector<std::string>& seen_;
  std::vector<std::string> failOn_;
};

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
  auto lg = std::make_shared<Logger>(out.fd(), Level::Debug, std::make_unique<countingFormatter>(formatted));
  std::vector<std::string> seen;
  lg->AddHook(std::make_shared<batchHook>("all", AllLevels(), seen, std::vector<std::string>{"w1"}));
  lg->AddHook(std::make_shared<recordingHook>("one-by-one", std::vector<Level>{Level::Warning, Level::Debug},
                                              seen, "hook broke"));
  lg->AddHook(std::make_shared<batchHook>("errors", std::vector<Level>{Level::Warning, Level::Error}, seen));
  std::vector<Entry> batch;
  batch.push_back(at(Level::Info, "i1"));
  batch.push_back(at(Level::Warning, "w1"));
  batch.push_back(at(Level::Trace, "t1"));  // above the threshold
  batch.push_back(at(Level::Debug, "d1"));
  batch.push_back(at(Level::Error, "e1"));
  batch.push_back(at(Level::Warning, "w2"));
  Redirect err(STDERR_FILENO);
  lg->WriteBatch(batch);
  EXPECT_EQ(err.take(),
            "Failed to fire hook: all refused w1\n"
            "Failed to fire hook: hook broke\n"
            "Failed to fire hook: hook broke\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"all:i1,w1,d1,e1,w2", "one-by-one:debug:d1",
                                            "one-by-one:warning:w2", "errors:e1"}));
  EXPECT_EQ(out.contents(), "i1\nw1\nd1\ne1\nw2\n");
  ASSERT_TRUE(batch[0].time);
  EXPECT_EQ(batch[0].time, batch[5].time);  // one time for the batch
}

// A hook may log through its own logger while a batch is fired.
TEST(WriteBatch, HooksRunOutsideTheLock) {
  TempFd out;
  int formatted = 0;
  auto lg = std::make_shared<Logger>(out.fd(), Level::Info, std::make_unique<countingFormatter>(formatted));
  lg->AddHook(std::make_shared<reentrantHook>());
  std::vector<Entry> batch;
  batch.push_back(at(Level::Warning, "a", lg));
  batch.push_back(at(Level::Warning, "b", lg));
  lg->WriteBatch(batch);
  EXPECT_EQ(out.contents(), "seen: a\nseen: b\na\nb\n");
}

TEST(LogEntries, InOrderThroughTheLoggerOfEachEntry) {
  std::vector<std::string> seen;
  auto other = std::make_shared<Logger>(-1, Level::Info, std::make_unique<ConsoleFormatter>(false));
  other->AddHook(std::make_shared<batchHook>("other", AllLevels(), seen));
  Init("Capture", {std::make_shared<batchHook>("default", AllLevels(), seen)});
  std::vector<Entry> entries;
  entries.push_back(at(Level::Info, "1"));
  entries.push_back(at(Level::Info, "2", getOriginalLogger()));
  entries.push_back(at(Level::Info, "3", other));
  entries.push_back(at(Level::Info, "4"));
  entries.push_back(at(Level::Trace, "5"));
  LogEntries(entries);
  EXPECT_EQ(seen, (std::vector<std::string>{"default:1,2", "other:3", "default:4"}));
  EXPECT_EQ(entries[0].logger, getOriginalLogger());
  EXPECT_FALSE(entries[0].fields.count("logger"));  // the default logger's fields are not added
  Init("after", {});                                // `seen` ends here
}

TEST(RunTogether, BlankOnlyBetweenTwoNonTexts) {
  EXPECT_EQ(RunTogether("a", 1, 2, "b", base::Error::New(base::ErrorCode::kUnknown, "boom"), true),
            "a1 2bboom true");
  EXPECT_EQ(RunTogether("x=", 1.5, std::string(" y")), "x=1.5 y");
  EXPECT_EQ(RunTogether(1000000.0, std::int64_t{3}), "1e+06 3");
  EXPECT_EQ(RunTogether(), "");
}

// After Init: the logger's own output is discarded, threshold debug, only the hooks write.
TEST(Init, OnlyTheHooksWriteAndTraceNeverDoes) {
  static const struct {
    Level writerLevel;
    const char* want;
  } cases[] = {
      {Level::Info, "[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
      {Level::Debug, "[Quillmark] DEBUG: d\n[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
      {Level::Trace, "[Quillmark] DEBUG: d\n[Quillmark] INFO: i\n[Quillmark] ERROR: e\n"},
  };
  for (const auto& c : cases) {
    TempFd out;
    Redirect stdoutFile(STDOUT_FILENO);
    Init("Quillmark", {newWriter(c.writerLevel, false, out.fd(), false)});
    Default().Log(Level::Trace, "t");
    Debugf("d");
    Infof("i");
    Error("e");
    EXPECT_EQ(stdoutFile.take(), "");
    std::string got;
    for (std::size_t at = 0, nl; (nl = out.contents().find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = out.contents().substr(at, nl + 1 - at);
      got += line.substr(line.find(" [") + 1);
    }
    EXPECT_EQ(got, c.want) << LevelName(c.writerLevel);
    EXPECT_EQ(getOriginalLogger(), Default().logger);
    EXPECT_EQ(getOriginalLogger()->threshold(), Level::Debug);
  }
}

TEST(Init, HooksAreAddedInOrderAndEntriesStayWithTheirLogger) {
  std::vector<std::string> seen;
  Init("first", {std::make_shared<recordingHook>("a", AllLevels(), seen)});
  Entry early = WithField("k", std::string("v"));
  Init("second", {std::make_shared<recordingHook>("b", AllLevels(), seen),
                  std::make_shared<recordingHook>("c", std::vector<Level>{Level::Warning}, seen)});
  early.Warnf("old");
  Warnf("new");
  EXPECT_EQ(seen, (std::vector<std::string>{"a:warning:old", "b:warning:new", "c:warning:new"}));
  EXPECT_EQ(std::get<std::string>(Default().fields.at("logger")), "second");
  EXPECT_EQ(std::get<std::string>(early.fields.at("logger")), "first");
}

TEST(LogEntry, UnboundEntryUsesTheUnderlyingLoggerWithoutItsFields) {
  TempFd out;
  Init("Capture", {newWriter(Level::Debug, false, out.fd(), false)});
  Entry e;
  e.level = Level::Warning;
  e.message = "from the tool\n";
  e.time = Clock::time_point(std::chrono::seconds(0));
  LogEntry(e);
  std::string got = out.contents();
  std::string time;
  appendTime(time, Clock::time_point(std::chrono::seconds(0)));
  EXPECT_EQ(got, time + " [unknown] WARNING: from the tool\n");
}

TEST(LogEntry, LevelsAfterInit) {
  static const struct {
    Level writerLevel;
    Level entryLevel;
    bool written;
  } cases[] = {
      {Level::Debug, Level::Trace, false}, {Level::Info, Level::Debug, false},
      {Level::Debug, Level::Debug, true},  {Level::Info, Level::Info, true},
      {Level::Info, Level::Fatal, true},   {Level::Info, Level::Panic, true},
  };
  for (const auto& c : cases) {
    TempFd out;
    Init("Capture", {newWriter(c.writerLevel, true, out.fd(), false)});
    Entry e;
    e.level = c.entryLevel;
    e.message = "m";
    e.fields = {{"external_parsed", true}};
    LogEntry(e);  // returns also for fatal and panic
    EXPECT_EQ(!out.contents().empty(), c.written)
        << LevelName(c.writerLevel) << " " << LevelName(c.entryLevel);
    if (c.written) {
      EXPECT_EQ(out.contents().find(R"({"external_parsed":true,"level":")"), 0u) << out.contents();
    }
  }
}

}  // namespace
}  // namespace kit::log
