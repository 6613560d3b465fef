// Level names, the level list and level parsing.
#include <gtest/gtest.h>

#include "log/log.h"

namespace kit::log {
namespace {

// Compares the order as well as the contents, so a reordered list fails.
TEST(Levels, AllLevelsPanicFirst) {
  std::vector<Level> want = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                             Level::kInfo,  Level::kDebug, Level::kTrace};
  EXPECT_EQ(AllLevels(), want);
}

// Covers the first number past the names, 7, and one above the signed 32-bit range, which must not
// turn negative and pass the bounds check.
TEST(Levels, Names) {
  static const struct {
    std::uint32_t level;
    const char* name;
  } kCases[] = {{0, "panic"}, {1, "fatal"}, {2, "error"},   {3, "warning"},          {4, "info"},
                {5, "debug"}, {6, "trace"}, {7, "unknown"}, {4000000000u, "unknown"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(LevelName(static_cast<Level>(c.level)), c.name) << c.level;
  }
}

// Case is ignored throughout, and both "warn" and "WARNING" give kWarning.
TEST(Levels, Parse) {
  static const struct {
    const char* text;
    Level want;
  } kCases[] = {
      {"panic", Level::kPanic},  {"FATAL", Level::kFatal},     {"Error", Level::kError},
      {"warn", Level::kWarning}, {"WARNING", Level::kWarning}, {"info", Level::kInfo},
      {"dEbUg", Level::kDebug},  {"trace", Level::kTrace},
  };
  for (const auto& c : kCases) {
    auto got = ParseLevel(c.text);
    // Stops before a failed result is dereferenced.
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Levels, ParseFailures) {
  static const struct {
    std::string_view text;
    const char* error;
  } kCases[] = {
      {"", R"(not a valid log level: "")"},
      {"verbose", R"(not a valid log level: "verbose")"},
      {" info", R"(not a valid log level: " info")"},
      {"say \"hi\"\n", R"(not a valid log level: "say \"hi\"\n")"},
      {"tab\there\\", R"(not a valid log level: "tab\there\\")"},
      {std::string_view("\x01\x7f", 2), R"(not a valid log level: "\x01\x7f")"},
      {"\xff", R"(not a valid log level: "\xff")"},
      {"gr\xc3\xbc\xc3\x9f", "not a valid log level: \"gr\xc3\xbc\xc3\x9f\""},
      {"\xe2\x80\xa8", R"(not a valid log level: "\u2028")"},
  };
  for (const auto& c : kCases) {
    auto got = ParseLevel(c.text);
    // A text that parses after all has no error to read, so the test ends here.
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kit::log
