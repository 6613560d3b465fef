// Quoting texts: escapes, invalid bytes, printable and non-printable code points.
#include "base/quote.h"

#include <gtest/gtest.h>

namespace kit::base {
namespace {

TEST(Quote, Escapes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c", "\"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c\""},  // kept
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                                            // emoji kept
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated sequence
      {"\xc3(", R"("\xc3(")"},                        // bad continuation byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong form
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"\xc2\x85", R"("\u0085")"},                    // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},                // zero width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},                // line separator
      {"\xee\x80\x80", R"("\ue000")"},                // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},        // unassigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

// The same escapes without the quotes, and with quotes and backslashes left alone: a log line keeps its
// quoted values readable, and nothing it carries can end the line or start an escape sequence.
TEST(Quote, EscapeControls) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"say \"a\\b\"", "say \"a\\b\""},
      {"src/a.c\nINFO: forged", R"(src/a.c\nINFO: forged)"},
      {"A\x1b[2K\x1b]8;;https://x\a", R"(A\x1b[2K\x1b]8;;https://x\a)"},
      {"\xc2\x9b"
       "2J \xe2\x80\xae \xff",
       R"(\u009b2J \u202e \xff)"},
      {"h\xc3\xa9llo", "h\xc3\xa9llo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(Quote, IsPrint) {
  struct Case {
    char32_t r;
    bool want;
  } cases[] = {
      {U' ', true},    {U'~', true},   {0x7F, false},  {0xA0, false},   {0xA1, true},    {0xAD, false},
      {0x3000, false}, {0x4E16, true}, {0xFFFD, true}, {0xFFFE, false}, {0x1F600, true}, {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPrint(c.r), c.want) << std::hex << static_cast<std::uint32_t>(c.r);
  }
}

}  // namespace
}  // namespace kit::base
