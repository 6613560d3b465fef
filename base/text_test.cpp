// The shared text helpers: percent-encoding in its forms, hexadecimal digits, ASCII case folding, and the
// two float forms at the edges where they switch notation.
#include "base/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace kit::base {
namespace {

TEST(Text, PercentEncode) {
  const std::string bytes("a\0\xff", 3);
  struct Case {
    std::string_view in;
    PercentForm form;
    std::string_view want;
  } cases[] = {
      {"AZaz09-._~", {}, "AZaz09-._~"},
      {"a b/c?d=e&f%", {}, "a%20b%2Fc%3Fd%3De%26f%25"},
      {"a b/c", {.blankAsPlus = true}, "a+b%2Fc"},
      {"a b/c", {.keep = "/"}, "a%20b/c"},
      {"/x y:@%2F", {.keep = "!$&'()*+,;=:@/%"}, "/x%20y:@%2F"},  // a path keeps its escapes
      {"a~b* c!", {.keep = "*", .blankAsPlus = true, .encode = "~"}, "a%7Eb*+c%21"},  // a form encoder's
      {bytes, {}, "a%00%FF"},
      {bytes, {.hex = kHexLower}, "a%00%ff"},
      {"\xc3\xa9", {}, "%C3%A9"},
      {"", {.blankAsPlus = true}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in, c.form), c.want) << c.in;
    std::string out = "x";
    appendPercentEncoded(out, c.in, c.form);
    EXPECT_EQ(out, std::string("x").append(c.want)) << c.in;
  }
}

TEST(Text, Hex) {
  std::string out;
  appendHex(out, 0xab, 2);
  appendHex(out, 0x2028, 4, kHexUpper);
  appendHex(out, 0x1f600, 8);
  appendHex(out, 0x1234, 2);  // only the lowest digits
  EXPECT_EQ(out, "ab20280001f60034");
  for (char c : std::string_view("0123456789abcdefABCDEF")) {
    int v = hexValue(c);
    ASSERT_GE(v, 0) << c;
    EXPECT_EQ(std::tolower(kHexLower[v]), std::tolower(c));
  }
  for (char c : std::string_view("gG/:@`\xff ")) EXPECT_EQ(hexValue(c), -1) << c;
}

TEST(Text, ASCIICaseFolding) {
  EXPECT_EQ(asciiLower("Content-Type: TEXT/Plain; Q=1 [@`{]"), "content-type: text/plain; q=1 [@`{]");
  EXPECT_EQ(asciiLower("\xc3\x89"), "\xc3\x89");  // only ASCII letters change
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"Octocat", "octoCAT", true},
      {"octocat", "octocats", false},
      {"a-b", "A-B", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é differ: no folding beyond ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(equalFoldASCII(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

TEST(Text, FloatForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    std::string_view json, shortForm;
  } cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {1.5, "1.5", "1.5"},
      {0.1, "0.1", "0.1"},
      {123456, "123456", "123456"},
      {1e6, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {1e-6, "0.000001", "1e-06"},
      {-2.5e-7, "-2.5e-7", "-2.5e-07"},
      {1e-100, "1e-100", "1e-100"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e21, "1e+21", "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {inf, "+Inf", "+Inf"},
      {-inf, "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatText(c.v, kJSONFloat), c.json) << c.json;
    EXPECT_EQ(floatText(c.v, kShortFloat), c.shortForm) << c.shortForm;
  }
}

}  // namespace
}  // namespace kit::base
