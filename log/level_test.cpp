// Level names, the level list and level parsing.
#include <gtest/gtest.h>

#include "log/log.h"

namespace kit::log {
namespace {

TEST(Levels, AllLevelsPanicFirst) {
  std::vector<Level> want = {Level::Panic, Level::Fatal, Level::Error, Level::Warning,
                             Level::Info,  Level::Debug, Level::Trace};
  EXPECT_EQ(AllLevels(), want);
}

TEST(Levels, Names) {
  static const struct {
    std::uint32_t level;
    const char* name;
  } cases[] = {{0, "panic"}, {1, "fatal"}, {2, "error"},   {3, "warning"},          {4, "info"},
               {5, "debug"}, {6, "trace"}, {7, "unknown"}, {4000000000u, "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(LevelName(static_cast<Level>(c.level)), c.name) << c.level;
  }
}

TEST(Levels, Parse) {
  static const struct {
    const char* text;
    Level want;
  } cases[] = {
      {"panic", Level::Panic},     {"FATAL", Level::Fatal}, {"Error", Level::Error}, {"warn", Level::Warning},
      {"WARNING", Level::Warning}, {"info", Level::Info},   {"dEbUg", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& c : cases) {
    auto got = ParseLevel(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Levels, ParseFailures) {
  static const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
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
  for (const auto& c : cases) {
    auto got = ParseLevel(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kit::log
