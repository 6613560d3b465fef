// The console and JSON line formats, the time layout and the text form of values.
#include "log/format.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kit::log {
namespace {

// Lines are checked in UTC; set before any time is formatted.
const bool kUTC = [] {
  setenv("TZ", "UTC", 1);
  // A changed TZ is only certain to be picked up by the C library once tzset has run, here before
  // main starts.
  tzset();
  return true;
}();

// 2023-03-13 15:03:53 UTC plus `micros`.
Clock::time_point at(std::int64_t micros, int secondsLater = 0) {
  // The zeroed struct leaves the daylight saving flag off, and timegm reads the fields as UTC
  // whatever TZ says, so the moment is the same when a test changes the zone.
  struct tm tm {};
  tm.tm_year = 2023 - 1900;
  // Months count from 0, so 2 is March.
  tm.tm_mon = 2;
  tm.tm_mday = 13;
  tm.tm_hour = 15;
  tm.tm_min = 3;
  // May pass 59: timegm carries the excess over, so 53 + 12 = 65 seconds becomes 15:04:05.
  tm.tm_sec = 53 + secondsLater;
  return Clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(micros);
}

// Builds an entry bound to no logger, with a fixed time whose 42000 microseconds show as ".0420".
// Passing `{}` for the fields drops the default logger field too.
Entry entry(Level l, std::string message, Fields fields = {{"logger", std::string("Quillmark")}}) {
  Entry e;
  e.fields = std::move(fields);
  e.time = at(42000);
  e.level = l;
  e.message = std::move(message);
  return e;
}

// A failed format is recorded as a test failure and gives an empty line, so the result is never
// dereferenced without a value.
std::string console(const Entry& e, bool color = false) {
  auto line = ConsoleFormatter(color).Format(e);
  EXPECT_TRUE(line.ok());
  return line.ok() ? *line : "";
}

// Formats through the path without a sink; a failure also prints the formatter's error text.
std::string json(const Entry& e) {
  auto line = JSONFormatter().Format(e);
  EXPECT_TRUE(line.ok()) << line.error().text();
  return line.ok() ? *line : "";
}

// Digits past the fourth are cut, not rounded: 42099 microseconds stays .0420 and 999999 stays
// .9999 instead of moving to the next second. A full 1000000 does move it, to 54.0000.
TEST(TimeLayout, FourDigitsTruncatedAndZone) {
  static const struct {
    std::int64_t micros;
    const char* want;
  } kCases[] = {
      {0, "2023-03-13 15:03:53.0000 UTC"},       {42000, "2023-03-13 15:03:53.0420 UTC"},
      {42099, "2023-03-13 15:03:53.0420 UTC"},   {999999, "2023-03-13 15:03:53.9999 UTC"},
      {1000000, "2023-03-13 15:03:54.0000 UTC"},
  };
  for (const auto& c : kCases) {
    std::string out;
    appendTime(out, at(c.micros));
    EXPECT_EQ(out, c.want) << c.micros;
  }
}

// The sign in a POSIX TZ value is reversed: "<+03>-3" lies three hours east of UTC. So 15:03:53
// plus 10 seconds reads 18:04:03 +0300, while "<-0330>3:30" turns 15:04:04 into 11:34:04. A zone
// with a lettered abbreviation, such as CET, keeps it.
TEST(TimeLayout, ZoneWithoutAbbreviationIsAnOffset) {
  // Each case uses a second of its own: a second's text is kept once made.
  static const struct {
    const char* tz;
    // Must differ between cases and from 0, the second that the other tests format in UTC;
    // otherwise text kept for an earlier zone could be returned.
    int secondsLater;
    const char* want;
  } kCases[] = {
      {"<+03>-3", 10, "2023-03-13 18:04:03.0420 +0300"},
      {"<-0330>3:30", 11, "2023-03-13 11:34:04.0420 -0330"},
      {"CET-1", 12, "2023-03-13 16:04:05.0420 CET"},
  };
  for (const auto& c : kCases) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::string out;
    appendTime(out, at(42000, c.secondsLater));
    EXPECT_EQ(out, c.want) << c.tz;
  }
  // The zone belongs to the whole process, so UTC is restored for the tests that run later.
  setenv("TZ", "UTC", 1);
  tzset();
}

// Each part of the extras, split at commas, gets its own brackets, and the whole is framed by
// blanks, hence the two blanks before the level. Values that are not text appear in their text
// form (5 gives [5]), and a missing logger field gives [unknown]. A message that already ends in a
// newline gets no second one.
TEST(ConsoleFormat, Lines) {
  const Fields quillmark = {{"logger", std::string("Quillmark")}};
  auto with = [&](std::string key, FieldValue v) {
    // Works on a copy, so no case sees the field another case added.
    Fields f = quillmark;
    f[key] = std::move(v);
    return f;
  };
  static const std::string kTime = "2023-03-13 15:03:53.0420 UTC";
  const struct {
    const char* name;
    Entry e;
    std::string want;
  } cases[] = {
      {"sample", entry(Level::kInfo, "The pull request number is empty, skipping create review comments"),
       kTime + " [Quillmark] INFO: The pull request number is empty, skipping create review comments\n"},
      {"extras a,b", entry(Level::kInfo, "message text", with("extras", std::string("a,b"))),
       kTime + " [Quillmark] [a] [b]  INFO: message text\n"},
      {"empty extras", entry(Level::kInfo, "message text", with("extras", std::string(""))),
       kTime + " [Quillmark] []  INFO: message text\n"},
      {"empty extras parts", entry(Level::kInfo, "m", with("extras", std::string(",x,"))),
       kTime + " [Quillmark] [] [x] []  INFO: m\n"},
      {"extras not text", entry(Level::kInfo, "m", with("extras", std::int64_t{5})),
       kTime + " [Quillmark] [5]  INFO: m\n"},
      {"no logger field", entry(Level::kWarning, "m", {}), kTime + " [unknown] WARNING: m\n"},
      {"logger not text", entry(Level::kInfo, "m", {{"logger", true}}), kTime + " [true] INFO: m\n"},
      {"other fields hidden", entry(Level::kError, "m", with("user", std::string("x"))),
       kTime + " [Quillmark] ERROR: m\n"},
      {"ends in newline", entry(Level::kInfo, "done\n"), kTime + " [Quillmark] INFO: done\n"},
      {"inner newlines", entry(Level::kInfo, "a\nb\n\nc"), kTime + " [Quillmark] INFO: a\nb\n\nc\n"},
      {"empty message", entry(Level::kDebug, ""), kTime + " [Quillmark] DEBUG: \n"},
      {"level 7", entry(static_cast<Level>(7), "m"), kTime + " [Quillmark] UNKNOWN: m\n"},
      {"trace", entry(Level::kTrace, "m"), kTime + " [Quillmark] TRACE: m\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(console(c.e), c.want) << c.name;
}

// Levels 0 to 2 are red (31), 3 is yellow (33), and the others carry no escape at all. The reset
// comes before the colon, so the message keeps the terminal's normal colour.
TEST(ConsoleFormat, ColourOnlyOnTheLevelWord) {
  static const std::string kTime = "2023-03-13 15:03:53.0420 UTC";
  static const struct {
    std::uint32_t level;
    const char* word;
  } kCases[] = {
      {0, "\33[31mPANIC\33[0m"},
      {1, "\33[31mFATAL\33[0m"},
      {2, "\33[31mERROR\33[0m"},
      {3, "\33[33mWARNING\33[0m"},
      {4, "INFO"},
      {5, "DEBUG"},
      {6, "TRACE"},
      {7, "UNKNOWN"},
  };
  for (const auto& c : kCases) {
    // Level has a fixed 32-bit underlying type, so casting 7, which names no level, is well
    // defined.
    Level l = static_cast<Level>(c.level);
    EXPECT_EQ(console(entry(l, "m"), true), kTime + " [Quillmark] " + c.word + ": m\n") << c.level;
    EXPECT_EQ(colorfulLevel(true, l), c.word) << c.level;
    // The uncoloured word is checked for escapes first and then serves as the expected word of the
    // plain line.
    std::string plain = colorfulLevel(false, l);
    EXPECT_EQ(plain.find('\33'), std::string::npos) << c.level;
    EXPECT_EQ(console(entry(l, "m"), false), kTime + " [Quillmark] " + plain + ": m\n") << c.level;
  }
}

// An absent extras field gives no text, but an empty one gives one empty pair of brackets. The
// surrounding blanks are part of the helper's result, not added by the caller.
TEST(ConsoleFormat, Helpers) {
  EXPECT_EQ(getExtraLoggerNameInfo({}), "");
  EXPECT_EQ(getExtraLoggerNameInfo({{"extras", std::string("a,b")}}), " [a] [b] ");
  EXPECT_EQ(getExtraLoggerNameInfo({{"extras", std::string("")}}), " [] ");
  EXPECT_EQ(getExtraLoggerNameInfo({{"extras", std::string("one")}}), " [one] ");

  Fields f = {{"logger", std::string("x")}};
  // The default is used only when the key is absent. std::get throws if the variant holds another
  // type, so these lines check the type as well.
  EXPECT_EQ(std::get<std::string>(getFieldWithDefault(f, "logger", std::string("unknown"))), "x");
  EXPECT_EQ(std::get<std::string>(getFieldWithDefault(f, "extras", std::string("unknown"))), "unknown");
}

// The time text runs from year to fraction in fixed width, so comparing strings in one zone
// compares moments. The bounds are a second wider on each side because times less than 100
// microseconds apart can have the same text, which would break the strict comparisons.
TEST(ConsoleFormat, EntryWithoutTimeGetsTheCurrentTime) {
  Entry e = entry(Level::kInfo, "m");
  e.time.reset();
  auto before = Clock::now();
  std::string line = console(e);
  std::string low, high;
  appendTime(low, before - std::chrono::seconds(1));
  appendTime(high, Clock::now() + std::chrono::seconds(1));
  // Keeps just the time at the start of the line; `low` has the same layout and so the same
  // length.
  std::string got = line.substr(0, low.size());
  EXPECT_LT(low, got);
  EXPECT_LT(got, high);
}

// The plain form covers 1e-4 up to, but not including, 1e6: 123456 stays plain while 1e6 becomes
// 1e+06, and 0.0001 stays plain while 0.00001 becomes 1e-05. Exponents have at least two digits,
// and negative zero keeps its sign.
TEST(FloatText, ShortestWithExponentOutsideTheUsualRange) {
  static const struct {
    double v;
    const char* want;
  } kCases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {-2.5e-7, "-2.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : kCases) EXPECT_EQ(detail::piece(c.v).text, c.want) << c.want;
}

// An Error that holds no error reads "<nil>" here, whereas the JSON form writes null.
TEST(FieldText, DefaultForms) {
  static const struct {
    FieldValue v;
    const char* want;
  } kCases[] = {
      {std::string("text"), "text"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {2.5, "2.5"},
      {1e6, "1e+06"},
      {base::Error::New(base::ErrorCode::kUnknown, "boom"), "boom"},
      {base::Error(), "<nil>"},
  };
  for (const auto& c : kCases) {
    std::string out;
    appendFieldText(out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

// Fields named time, msg or level move to "fields.<name>", leaving those keys to the entry. With
// both "msg" = new and "fields.msg" = old, the renamed one wins and old is dropped. Keys sort by
// byte, so "B" comes before "_" and "_" before "a". Numbers switch to exponents later than on the
// console: 0.000001 stays plain, 1e-7 does not, and its exponent is not padded.
TEST(JSONFormat, Lines) {
  // Holds key and value together because the member's place varies: fields such as "yes" and "zz"
  // sort after it.
  static const std::string kTime = R"("time":"2023-03-13 15:03:53.0420 UTC")";
  auto with = [](std::initializer_list<std::pair<const std::string, FieldValue>> more) {
    Fields f = {{"logger", std::string("Quillmark")}};
    for (const auto& [k, v] : more) f[k] = v;
    return f;
  };
  const struct {
    const char* name;
    Entry e;
    std::string want;
  } cases[] = {
      {"sample", entry(Level::kInfo, "The pull request number is empty, skipping create review comments"),
       R"({"level":"info","logger":"Quillmark","msg":"The pull request number is empty, skipping create review comments",)" +
           kTime + "}\n"},
      {"msg field", entry(Level::kWarning, "real", with({{"msg", std::string("field")}})),
       R"({"fields.msg":"field","level":"warning","logger":"Quillmark","msg":"real",)" + kTime + "}\n"},
      {"time and level fields",
       entry(Level::kError, "m", with({{"time", std::int64_t{1}}, {"level", std::string("x")}})),
       R"({"fields.level":"x","fields.time":1,"level":"error","logger":"Quillmark","msg":"m",)" + kTime +
           "}\n"},
      {"renamed field replaces",
       entry(Level::kInfo, "m", {{"msg", std::string("new")}, {"fields.msg", std::string("old")}}),
       R"({"fields.msg":"new","level":"info","msg":"m",)" + kTime + "}\n"},
      {"prefixed field alone stays", entry(Level::kInfo, "m", {{"fields.msg", std::string("kept")}}),
       R"({"fields.msg":"kept","level":"info","msg":"m",)" + kTime + "}\n"},
      {"error field",
       entry(Level::kError, "m", with({{"error", base::Error::New(base::ErrorCode::kUnknown, "it broke")}})),
       R"({"error":"it broke","level":"error","logger":"Quillmark","msg":"m",)" + kTime + "}\n"},
      {"no error", entry(Level::kError, "m", {{"error", base::Error()}}),
       R"({"error":null,"level":"error","msg":"m",)" + kTime + "}\n"},
      {"bool fields", entry(Level::kInfo, "m", {{"yes", true}, {"no", false}}),
       R"({"level":"info","msg":"m","no":false,)" + kTime + R"(,"yes":true})" + "\n"},
      {"numbers",
       entry(Level::kInfo, "m",
             {{"a", std::int64_t{-7}}, {"b", 1.5}, {"c", 1e21}, {"d", 1e-7}, {"e", 100.0}, {"f", 0.000001}}),
       R"({"a":-7,"b":1.5,"c":1e+21,"d":1e-7,"e":100,"f":0.000001,"level":"info","msg":"m",)" + kTime +
           "}\n"},
      {"byte order of keys", entry(Level::kInfo, "m", {{"a", true}, {"B", true}, {"zz", true}, {"_", true}}),
       R"({"B":true,"_":true,"a":true,"level":"info","msg":"m",)" + kTime + R"(,"zz":true})" + "\n"},
      {"escapes", entry(Level::kInfo, "<b> & \"q\"\n", {}),
       R"({"level":"info","msg":"\u003cb\u003e \u0026 \"q\"\n",)" + kTime + "}\n"},
      {"level 7", entry(static_cast<Level>(7), "m", {}), R"({"level":"unknown","msg":"m",)" + kTime + "}\n"},
      {"empty message", entry(Level::kTrace, "", {}), R"({"level":"trace","msg":"",)" + kTime + "}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(c.e), c.want) << c.name;
}

// JSON has no spelling for NaN or infinity, so the whole line fails instead of the field being
// left out.
TEST(JSONFormat, NumbersWithoutJSONFormFail) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto line = JSONFormatter().Format(entry(Level::kInfo, "m", {{"x", v}}));
    // Must stop the test here, since the next check reads the error of the result.
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().text(),
              "failed to marshal fields to JSON, json: unsupported value: " + detail::piece(v).text);
  }
}

// Keeps every piece handed to it; fails from the `failAt`th piece on.
class Pieces : public LineSink {
 public:
  // The default limit is out of reach, so such a sink never refuses a piece.
  explicit Pieces(std::size_t failAt = SIZE_MAX) : failAt_(failAt) {}
  base::Error put(std::string_view bytes) override {
    // Counts accepted pieces: with `failAt` 1 the first is kept and the second refused.
    if (got.size() >= failAt_) return base::Error::New(base::ErrorCode::kIO, "sink full");
    // The bytes are copied because the formatter empties and refills its buffer after put returns.
    got.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> got;

 private:
  std::size_t failAt_;
};

// A long message reaches the sink in pieces that, with what is left in the buffer, give exactly the
// line of AppendTo, also where a piece ends inside a character, an invalid sequence or an escape.
TEST(LongMessage, PiecesMakeTheSameLine) {
  std::string mixed;
  // The string with control characters is given its length because it starts with a NUL, which
  // would otherwise end it.
  const std::string chunks[] = {"plain ascii ", "\xc3\xa9",
                                "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
                                "\xff",         "\x80\x80\x80\x80\x80",
                                "<&>\"\\",      std::string("\0\x01\t\r", 4),
                                "\xe2\x82",     "\xed\xa0\x80"};
  // A step of 7 shares no factor with the ten chunks, so each is used before any repeats (0, 7, 4,
  // 1, 8, 5 ...). The cut-off "\xe2\x82" is thus followed by continuation bytes. 300 KiB spans
  // several 64 KiB pieces.
  for (std::size_t i = 0; mixed.size() < 300 * 1024; ++i) mixed += chunks[i * 7 % std::size(chunks)];
  // The second message tests the newline rule at the end of a long line. The third has nothing but
  // continuation bytes, where the JSON cut may move on by three bytes at most.
  std::vector<std::string> messages = {mixed, mixed + "\n", std::string(200 * 1024, '\x80')};
  for (std::size_t shift = 0; shift < 4; ++shift) {  // four-byte characters at every alignment
    // At the first JSON cut, byte 65536, a shift of 0 falls between characters, while shifts of 1,
    // 2 and 3 fall inside one and move the cut on by 1, 2 and 3 bytes.
    messages.push_back(std::string(shift, 'a'));
    for (int i = 0; i < 50000; ++i) messages.back() += "\xf0\x9f\x98\x80";
  }
  // "z" sorts after "msg" and "time", so the JSON line still has members to write once the message
  // has gone out in pieces.
  const Fields fields = {{"logger", std::string("Quillmark")}, {"extras", std::string("a,b")}, {"z", 1.5}};
  for (const std::string& message : messages) {
    for (bool asJSON : {false, true}) {
      Entry e = entry(Level::kWarning, message, fields);
      std::string want;
      std::unique_ptr<Formatter> f;
      if (asJSON) {
        f = std::make_unique<JSONFormatter>();
      } else {
        f = std::make_unique<ConsoleFormatter>(true);
      }
      ASSERT_TRUE(f->AppendTo(e, want).ok());
      Pieces sink;
      // Text already in the buffer must reach the sink first and unchanged, as when several lines
      // share one buffer.
      std::string rest = "earlier lines\n";
      ASSERT_TRUE(f->AppendLong(e, rest, sink).ok());
      // Without this the test would also pass for a formatter that ignores the sink and leaves the
      // whole line in `rest`.
      EXPECT_GT(sink.got.size(), 1u);
      std::string got;
      for (const std::string& p : sink.got) got += p;
      got += rest;
      // 14 is the length of the earlier text. Stopping here on a mismatch also keeps substr(14)
      // from throwing on a shorter result.
      ASSERT_EQ(got.substr(0, 14), "earlier lines\n");
      // Compared as a bool so that a mismatch does not print hundreds of kilobytes.
      EXPECT_TRUE(got.substr(14) == want)
          << "json " << asJSON << ", message of " << message.size() << " bytes";
    }
  }
}

TEST(LongMessage, FailuresStopThePieces) {
  // A field without a JSON form fails before anything reaches the sink.
  Pieces sink;
  std::string out;
  // "zz" sorts after "msg", so without the check of all fields up front, pieces of the message
  // would be out before the NaN is met.
  Entry e = entry(Level::kInfo, std::string(200 * 1024, 'm'), {{"zz", std::nan("")}});
  EXPECT_EQ(JSONFormatter().AppendLong(e, out, sink).text(),
            "failed to marshal fields to JSON, json: unsupported value: NaN");
  EXPECT_TRUE(sink.got.empty());
  // The sink's failure is the line's.
  for (bool asJSON : {false, true}) {
    // Accepts one piece and refuses the next. The 200 KiB JSON message fills the 64 KiB buffer
    // more than once, so it meets the refusal.
    Pieces failing(1);
    std::string buf;
    base::Error err =
        asJSON ? JSONFormatter().AppendLong(entry(Level::kInfo, std::string(200 * 1024, 'm')), buf, failing)
               : ConsoleFormatter().AppendLong(entry(Level::kInfo, "m"), buf, failing);
    // The sink's error comes back as it is, without the "failed to marshal" prefix that field
    // errors get.
    EXPECT_EQ(err.text(), "sink full") << asJSON;
  }
}

}  // namespace
}  // namespace kit::log
