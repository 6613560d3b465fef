// Reading and writing rules of the record JSON codec, on small fixture records.
#include <gtest/gtest.h>

#include "sdk/json.h"

namespace fixture {

// Checks the JSON codec from both sides through two small records, whose Describe functions bind
// members to JSON tags. Most read tests decode text into a Doc and judge the result by encoding it
// again, so a change in the writer can fail them too. The write tests fill a Doc, or call
// appendJSONString directly, and compare text. The last test joins both directions by encoding,
// decoding and encoding again.
struct Inner {
  std::string Name;
  std::int64_t Count = 0;
};
inline void Describe(kit::sdk::Decl<Inner>& d) {
  d.name("Inner");
  d.field("Name", &Inner::Name, "name,omitempty");
  d.field("Count", &Inner::Count, "count,omitempty");
}

struct Doc {
  std::string Text;
  std::int64_t Num = 0;
  double Ratio = 0;
  bool Flag = false;
  kit::List<std::string> Tags;
  // Same type as Tags but tagged omitempty: a null or empty Opt is left out, while Tags prints
  // null or [].
  kit::List<std::string> Opt;
  Inner Nested;
  std::optional<Inner> Maybe;
  kit::List<Inner> Items;
  std::string Hidden;
};
// The order of these calls is the key order in the encoded text, so moving one changes the
// expected strings below.
inline void Describe(kit::sdk::Decl<Doc>& d) {
  d.name("Doc");
  d.field("Text", &Doc::Text, "text");
  d.field("Num", &Doc::Num, "num");
  d.field("Ratio", &Doc::Ratio, "ratio,omitempty");
  d.field("Flag", &Doc::Flag, "flag,omitempty");
  d.field("Tags", &Doc::Tags, "tags");
  d.field("Opt", &Doc::Opt, "opt,omitempty");
  // omitempty does not drop a plain record, which is why "nested":{} shows up in expected texts
  // even when Nested is untouched.
  d.field("Nested", &Doc::Nested, "nested,omitempty");
  d.field("Maybe", &Doc::Maybe, "maybe,omitempty");
  d.field("Items", &Doc::Items, "items,omitempty");
  d.field("Hidden", &Doc::Hidden, "-");
}

}  // namespace fixture

namespace kit::sdk {
namespace {

using fixture::Doc;

// Dereferences the Result without a check, so pass only records that can be encoded.
std::string compact(const Doc& d) { return *EncodeJSON(d, false); }

// The keys text, num, tags and nested appear in the wanted text even for {}, the others only when
// set. The integer rows sit on the int64 edge: 9223372036854775807 is read, one more is an error,
// and 1e2 is refused although it equals 100.
TEST(JSONRead, Rules) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;  // compact encoding after reading into a fresh Doc, or "" for an error
  } cases[] = {
      {"empty object", "{}", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {"white space around", " \n {\"text\":\"a\"} \t", R"({"text":"a","num":0,"tags":null,"nested":{}})"},
      {"exact key", R"({"text":"a","num":7})", R"({"text":"a","num":7,"tags":null,"nested":{}})"},
      {"case-insensitive key", R"({"TEXT":"a","Num":7})", R"({"text":"a","num":7,"tags":null,"nested":{}})"},
      {"duplicate keys, last wins", R"({"text":"a","Text":"b"})", R"({"text":"b","num":0,"tags":null,"nested":{}})"},
      {"unknown keys skipped at every depth", R"({"x":{"y":[1,{"z":null}]},"nested":{"q":[1],"name":"n"}})",
       R"({"text":"","num":0,"tags":null,"nested":{"name":"n"}})"},
      {"empty list is present", R"({"tags":[]})", R"({"text":"","num":0,"tags":[],"nested":{}})"},
      {"null list is absent", R"({"tags":null})", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {"null leaves scalars", R"({"text":null,"num":null,"nested":null})",
       R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {"optional record", R"({"maybe":{"count":2}})",
       R"({"text":"","num":0,"tags":null,"nested":{},"maybe":{"count":2}})"},
      {"list of records", R"({"items":[{"name":"a"},{}]})",
       R"({"text":"","num":0,"tags":null,"nested":{},"items":[{"name":"a"},{}]})"},
      {"dash field never read", R"({"Hidden":"x","-":"y"})", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {"float", R"({"ratio":1.5})", R"({"text":"","num":0,"ratio":1.5,"tags":null,"nested":{}})"},
      {"integer into float", R"({"ratio":2})", R"({"text":"","num":0,"ratio":2,"tags":null,"nested":{}})"},
      {"top-level null changes nothing", "null", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {"int max", R"({"num":9223372036854775807})",
       R"({"text":"","num":9223372036854775807,"tags":null,"nested":{}})"},
      {"text for a number", R"({"num":"1"})", ""},
      {"fraction for an integer", R"({"num":1.5})", ""},
      {"exponent for an integer", R"({"num":1e2})", ""},
      {"integer out of range", R"({"num":9223372036854775808})", ""},
      {"object for a list", R"({"tags":{}})", ""},
      {"list for a record", R"({"nested":[]})", ""},
      {"number in a list of text", R"({"tags":["a",1]})", ""},
      {"bool for text", R"({"text":true})", ""},
      {"not an object at the top", "[]", ""},
      {"two values", "{} {}", ""},
      {"truncated", R"({"text":"a")", ""},
      {"empty input", "", ""},
      {"not JSON", "hello", ""},
  };
  for (const auto& c : cases) {
    Doc d;
    Error err = DecodeJSON(c.input, d);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(err) << c.name;
      EXPECT_FALSE(err.text().empty()) << c.name;
    } else {
      // ASSERT ends the whole test here, because a failed decode leaves nothing worth comparing.
      ASSERT_FALSE(err) << c.name << ": " << err.text();
      EXPECT_EQ(compact(d), c.want) << c.name;
    }
  }
}

// Both decodes share one Doc. The first input has no "text", so the preset value has to survive;
// the second fails inside a nested record, and its message has to carry the dotted path.
TEST(JSONRead, KeepsUnmentionedFieldsAndNamesTheField) {
  Doc d;
  d.Text = "kept";
  ASSERT_FALSE(DecodeJSON(R"({"num":3})", d));
  EXPECT_EQ(d.Text, "kept");
  Error err = DecodeJSON(R"({"nested":{"count":"x"}})", d);
  EXPECT_NE(err.text().find("nested.count"), std::string::npos) << err.text();
}

TEST(JSONRead, SyntaxErrorsNeverQuoteTheDocument) {
  // State files and answers carry secrets; a fault inside or after one must not show it.
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"raw line break in a string", "{\"text\":\"SECRET\n\"}",
       "json: parse error at line 2, column 0: syntax error while parsing value - invalid string: control "
       "character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"bad escape", R"({"text":"SECRET\q"})",
       "json: parse error at line 1, column 17: syntax error while parsing value - invalid string: forbidden "
       "character after backslash"},
      {"invalid UTF-8", "{\"text\":\"SECRET\xff\"}",
       "json: parse error at line 1, column 16: syntax error while parsing value - invalid string: ill-formed "
       "UTF-8 byte"},
      {"no closing quote", R"({"text":"SECRET)",
       "json: parse error at line 1, column 16: syntax error while parsing value - invalid string: missing "
       "closing quote"},
      {"bare word", R"({"text":SECRET})",
       "json: parse error at line 1, column 9: syntax error while parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    Doc d;
    EXPECT_EQ(DecodeJSON(c.input, d).text(), c.want) << c.name;
  }
}

// DecodeJSON refuses anything after the first value, as the "two values" row shows;
// decodeJSONPrefix stops after one value and accepts the rest.
TEST(JSONRead, PrefixLeavesTheRestUnread) {
  Doc d;
  EXPECT_FALSE(decodeJSONPrefix(R"({"text":"a"} trailing garbage)", typeOf<Doc>(), &d));
  EXPECT_EQ(d.Text, "a");
}

TEST(JSONWrite, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\n\nr\rt\t", R"("q\"b\\n\nr\rt\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"trunc\xe2\x82", R"("trunc\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JSONWrite, IndentedLayout) {
  Doc d;
  d.Text = "t";
  // Empty() makes a list that is present, so it prints [] where a default list prints null.
  d.Tags = List<std::string>::Empty();
  d.Items.push_back({"a", 1});
  d.Maybe.emplace();
  EXPECT_EQ(*EncodeJSON(d, true), R"({
  "text": "t",
  "num": 0,
  "tags": [],
  "nested": {},
  "maybe": {},
  "items": [
    {
      "name": "a",
      "count": 1
    }
  ]
})");
}

// The rows straddle the switch to exponent notation: 1e20 is written out in full, 1e21 is not.
TEST(JSONWrite, Floats) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1.5, "1.5"}, {100, "100"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
               {1e-7, "1e-7"}, {-2.5e-7, "-2.5e-7"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) {
    Doc d;
    d.Ratio = c.in;
    std::string out = compact(d);
    // The trailing comma pins the end of the number, so 1.5 cannot match 1.55. It is there because
    // tags follows ratio and is not omitted.
    EXPECT_NE(out.find(std::string("\"ratio\":") + c.want + ","), std::string::npos) << out;
  }
  Doc bad;
  // NaN does not equal 0, so omitempty keeps the field and the writer has to reject it.
  bad.Ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(EncodeJSON(bad, false).ok());
}

TEST(JSONRoundTrip, WriteThenReadGivesTheSameRecord) {
  Doc d;
  d.Text = "x<y>\u2028\n";
  d.Num = -42;
  d.Tags = {"a", ""};
  // Dropped on writing, so it comes back as a null list. The test therefore compares the two
  // texts, not the two records.
  d.Opt = List<std::string>::Empty();
  d.Items.push_back({"n", 3});
  d.Maybe = fixture::Inner{"m", 0};
  std::string text = *EncodeJSON(d, true);
  Doc back;
  ASSERT_FALSE(DecodeJSON(text, back));
  EXPECT_EQ(*EncodeJSON(back, true), text);
}

}  // namespace
}  // namespace kit::sdk
