// Reading and writing rules of the record JSON codec, on small fixture records.
#include "base/json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

// Both keys carry omitempty, so an Inner with an empty Name and a zero Count is written as {}.
// That is why the expected texts below show "nested":{} for a record that was never filled.
struct Inner {
  std::string Name;
  std::int64_t Count = 0;
};
inline void Describe(kit::base::Decl<Inner>& d) {
  d.name("Inner");
  d.field("Name", &Inner::Name, "name,omitempty");
  d.field("Count", &Inner::Count, "count,omitempty");
}

// One field for each kind of value the codec tests need: text, integer, float, bool, lists, a
// record held by value, an optional record and a list of records. The expected texts list the keys
// in this order, so adding or moving a field changes nearly all of them.
struct Doc {
  std::string Text;
  std::int64_t Num = 0;
  double Ratio = 0;
  bool Flag = false;
  // A List tells absent from empty: a default one is written as null, List::Empty() as []. Tags
  // has no omitempty, so both states show in the output.
  kit::base::List<std::string> Tags;
  kit::base::List<std::string> Opt;
  Inner Nested;
  std::optional<Inner> Maybe;
  kit::base::List<Inner> Items;
  std::string Hidden;
};
// The third argument holds the key and its options. "text", "num" and "tags" lack omitempty and so
// appear in each encoding of a Doc, even at their defaults: a fresh one gives
// {"text":"","num":0,"tags":null,"nested":{}}.
inline void Describe(kit::base::Decl<Doc>& d) {
  d.name("Doc");
  d.field("Text", &Doc::Text, "text");
  d.field("Num", &Doc::Num, "num");
  d.field("Ratio", &Doc::Ratio, "ratio,omitempty");
  d.field("Flag", &Doc::Flag, "flag,omitempty");
  d.field("Tags", &Doc::Tags, "tags");
  d.field("Opt", &Doc::Opt, "opt,omitempty");
  // A record held by value is written in spite of omitempty, as {} when all its own fields are
  // left out. The optional Maybe differs: without a value its key is missing, with a default Inner
  // it is written as {}.
  d.field("Nested", &Doc::Nested, "nested,omitempty");
  d.field("Maybe", &Doc::Maybe, "maybe,omitempty");
  d.field("Items", &Doc::Items, "items,omitempty");
  // The key "-" takes the field out of the JSON: it is missing from the expected texts although it
  // has no omitempty, and an input key "-" or "Hidden" counts as unknown.
  d.field("Hidden", &Doc::Hidden, "-");
}

// Records kept in a list, each with a uid, as the state's issues are.
struct Entry {
  // Type errors that name their place quote this value for the list element they happened in, also
  // when the fault lies deeper, as in entries[0].parts[1].count (uid "a\n").
  std::string UID;
  std::int64_t Count = 0;
  kit::base::List<Inner> Parts;
};
inline void Describe(kit::base::Decl<Entry>& d) {
  d.name("Entry");
  d.field("UID", &Entry::UID, "uid");
  d.field("Count", &Entry::Count, "count");
  d.field("Parts", &Entry::Parts, "parts");
}
// Gives the place tests their depth: a list of records, a list inside those records, and a map
// whose keys become part of the path, as in byName.k.count.
struct Tracked {
  std::string Name;
  kit::base::List<Entry> Entries;
  std::map<std::string, Inner> ByName;
};
inline void Describe(kit::base::Decl<Tracked>& d) {
  d.name("Tracked");
  d.field("Name", &Tracked::Name, "name");
  d.field("Entries", &Tracked::Entries, "entries");
  d.field("ByName", &Tracked::ByName, "byName");
}

}  // namespace fixture
}  // namespace

namespace kit::base {
namespace {

using fixture::Doc;

// Dereferences the result without checking it, so the Doc must be encodable. A NaN in Ratio is
// not; the Floats test calls EncodeJSON directly for that case.
std::string compact(const Doc& d) { return *EncodeJSON(d, false); }

// Checks each reading rule by writing the record out again and comparing texts. This keeps apart
// states that look alike in the record: {"tags":[]} must come back as [], while {"tags":null} and
// a missing key both give null.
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
      {"duplicate keys, last wins", R"({"text":"a","Text":"b"})",
       R"({"text":"b","num":0,"tags":null,"nested":{}})"},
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
      {"dash field never read", R"({"Hidden":"x","-":"y"})",
       R"({"text":"","num":0,"tags":null,"nested":{}})"},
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
    // Each case needs its own Doc, because reading leaves fields alone that the input does not
    // mention and values would leak from one case into the next.
    Doc d;
    Error err = DecodeJSON(c.input, d);
    // An empty `want` can stand for an error because no successful encoding is empty; the shortest
    // one still has its braces.
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(err.ok()) << c.name;
      EXPECT_FALSE(err.text().empty()) << c.name;
    } else {
      // ASSERT rather than EXPECT: a failure leaves the whole test, so the cases after it do not
      // run.
      ASSERT_TRUE(err.ok()) << c.name << ": " << err.text();
      EXPECT_EQ(compact(d), c.want) << c.name;
    }
  }
}

// Reads twice into the same record. The first input has only "num", so Text must survive; the
// second has a value of the wrong kind two levels down, and the error must name the path
// nested.count.
TEST(JSONRead, KeepsUnmentionedFieldsAndNamesTheField) {
  Doc d;
  d.Text = "kept";
  ASSERT_TRUE(DecodeJSON(R"({"num":3})", d).ok());
  EXPECT_EQ(d.Text, "kept");
  Error err = DecodeJSON(R"({"nested":{"count":"x"}})", d);
  EXPECT_NE(err.text().find("nested.count"), std::string::npos) << err.text();
  // The code separates two kinds of failure: kInvalid for well-formed JSON that does not fit the
  // record, kDecode for text that is not JSON, as UnknownKeysHoldAnyValidJSON checks.
  EXPECT_EQ(err.code(), ErrorCode::kInvalid) << "valid JSON with a value of the wrong kind";
}

// The message has two paths: the field path without indexes (Tracked.entries.count) and, after ":
// key ", the exact place with indexes and the uid (entries[1].count (uid "b")). The uid may follow
// the bad value in the text, so the reader must go on through the element before the message is
// complete. With two bad elements the first one is reported.
TEST(JSONRead, TypeErrorsNameTheirPlaceWhenAsked) {
  const std::string at = "json: cannot unmarshal ";
  struct Case {
    const char* name;
    const char* input;
    std::string want;
  } cases[] = {
      {"a top-level field", R"({"name":5})", at + "number into field Tracked.name of type string: key name"},
      {"the uid comes after the value", R"({"entries":[{"uid":"a"},{"count":"x","uid":"b"}]})",
       at + "string into field Tracked.entries.count of type int64: key entries[1].count (uid \"b\")"},
      {"inside a list inside the element", R"({"entries":[{"uid":"a\n","parts":[{},{"count":true}]}]})",
       at + "bool into field Tracked.entries.parts.count of type int64: key entries[0].parts[1].count "
            "(uid \"a\\n\")"},
      {"an element without a uid", R"({"entries":[{"count":1.5}]})",
       at + "number 1.5 into field Tracked.entries.count of type int64: key entries[0].count"},
      {"the uid itself", R"({"entries":[{"uid":7}]})",
       at + "number into field Tracked.entries.uid of type string: key entries[0].uid"},
      {"an element that is not a record", R"({"entries":[{"uid":"a"},"x"]})",
       at + "string into field Tracked.entries of type Entry: key entries[1]"},
      {"the list itself", R"({"entries":{}})",
       at + "object into field Tracked.entries of type []Entry: key entries"},
      {"the first of two", R"({"entries":[{"count":"x","uid":"a"},{"count":"y","uid":"b"}]})",
       at + "string into field Tracked.entries.count of type int64: key entries[0].count (uid \"a\")"},
      {"a map's key", R"({"byName":{"k":{"count":"x"}}})",
       at + "string into field Tracked.byName.k.count of type int64: key byName.k.count"},
      {"the whole document", "[]", at + "array into field Tracked of type Tracked"},
  };
  // namePlace is off in a default DecodeOptions; the second read in the loop relies on that
  // through plain DecodeJSON.
  DecodeOptions named;
  named.namePlace = true;
  for (const auto& c : cases) {
    fixture::Tracked t;
    EXPECT_EQ(decodeJSON(c.input, typeOf<fixture::Tracked>(), &t, named).text(), c.want) << c.name;
    // Without the option the text ends before the place.
    fixture::Tracked plain;
    // Cuts the expected text at ": key ". The whole-document case has no place, so find gives npos
    // and substr keeps the full text: there both reads must give the same message.
    EXPECT_EQ(DecodeJSON(c.input, plain).text(), c.want.substr(0, c.want.find(": key "))) << c.name;
  }
}

TEST(JSONRead, UnknownKeysOfTheOutermostObjectAreHandedOver) {
  std::vector<std::string> keys;
  DecodeOptions options;
  // The callback gets a view, so the key is copied into a string at once instead of keeping a
  // pointer into the reader's text or buffer.
  options.unknownKey = [&](std::string_view k) { keys.emplace_back(k); };
  fixture::Tracked t;
  ASSERT_TRUE(decodeJSON(R"({"a.b":1,"NAME":"n","x":{"y":{"z":2}},"entries":[{"q":1}],"a\u002ec":[]})",
                         typeOf<fixture::Tracked>(), &t, options)
                  .ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"a.b", "x", "a.c"}));
  EXPECT_EQ(t.Name, "n");
}

TEST(JSONRead, SyntaxErrorsSayWhereAndNeverQuoteTheDocument) {
  // State files and answers carry secrets; a fault inside or after one must not show it.
  const std::string at = "json: parse error at line ";
  struct Case {
    const char* name;
    // A std::string and not a const char*, since two inputs hold a NUL byte and are built with an
    // explicit length; a plain C string would end there.
    std::string input;
    std::string want;
  } cases[] = {
      {"raw line break in a string", "{\"text\":\"SECRET\n\"}",
       at + "2, column 0: syntax error while parsing value - invalid string: control character U+000A (LF) "
            "must "
            "be escaped to \\u000A or \\n"},
      {"raw NUL in a string", std::string("{\"text\":\"SECRET\0\"}", 17),
       at + "1, column 16: syntax error while parsing value - invalid string: control character U+0000 (NUL) "
            "must be escaped to \\u0000"},
      {"bad escape", R"({"text":"SECRET\q"})",
       at + "1, column 17: syntax error while parsing value - invalid string: forbidden character after "
            "backslash"},
      {"short unicode escape", R"({"text":"SECRET\u12G4"})",
       at +
           "1, column 20: syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex "
           "digits"},
      {"no closing quote", R"({"text":"SECRET)",
       at + "1, column 16: syntax error while parsing value - invalid string: missing closing quote"},
      {"bare word", R"({"text":SECRET})",
       at + "1, column 9: syntax error while parsing value - invalid literal"},
      {"broken literal", R"({"flag":trSECRET})",
       at + "1, column 11: syntax error while parsing value - invalid literal"},
      {"minus alone", R"({"num":-SECRET})",
       at + "1, column 9: syntax error while parsing value - invalid number; expected digit after '-'"},
      {"point alone", R"({"num":1.})",
       at + "1, column 10: syntax error while parsing value - invalid number; expected digit after '.'"},
      {"bare exponent", R"({"num":1e})",
       at + "1, column 10: syntax error while parsing value - invalid number; expected '+', '-', or digit "
            "after "
            "exponent"},
      {"exponent sign alone", R"({"num":1e+})",
       at + "1, column 11: syntax error while parsing value - invalid number; expected digit after exponent "
            "sign"},
      {"key that is not a string", R"({SECRET:1})",
       at + "1, column 2: syntax error while parsing object key - invalid literal"},
      {"trailing comma in an object", R"({"text":"a",})",
       at + "1, column 13: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"missing colon", R"({"text" "SECRET"})",
       at + "1, column 16: syntax error while parsing object separator - unexpected string literal; expected "
            "':'"},
      {"missing comma in an object", "{\"text\":\"a\"\n \"num\":1}",
       at + "2, column 6: syntax error while parsing object - unexpected string literal; expected '}'"},
      {"missing comma in an array", R"({"tags":["a" true]})",
       at + "1, column 17: syntax error while parsing array - unexpected true literal; expected ']'"},
      {"trailing comma in an array", R"({"tags":["a",]})",
       at + "1, column 14: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
            "literal"},
      {"leading zero", R"({"num":01})",
       at + "1, column 9: syntax error while parsing object - unexpected number literal; expected '}'"},
      {"cut short", R"({"text":)",
       at +
           "1, column 9: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
           "literal"},
      {"empty input", "",
       at +
           "1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
           "literal"},
      {"second value", "{}\n{\"text\":\"SECRET\"}",
       at + "2, column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"NUL after the value", std::string("{}\0SECRET", 9),
       at + "1, column 3: syntax error while parsing value - invalid literal"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       at + "1, column 1: syntax error while parsing value - byte order mark before the value"},
  };
  for (const auto& c : cases) {
    Doc d;
    // Compares the whole message, not a part of it, so any piece of the document that slipped into
    // an error text would fail the case.
    EXPECT_EQ(DecodeJSON(c.input, d).text(), c.want) << c.name;
  }
}

// Every valid JSON text loads whatever an unknown key holds; every invalid one fails.
TEST(JSONRead, UnknownKeysHoldAnyValidJSON) {
  // A value under an unknown key is checked for its form only. That is why 1e400 passes here
  // although no double can hold it, while the same number for a float field is an error in
  // NumbersAtTheirLimits.
  struct Case {
    const char* name;
    std::string value;  // under the unknown key "other"
    bool valid;
  } cases[] = {
      {"lone high surrogate", R"("\ud800")", true},
      {"lone low surrogate", R"("x\udfffy")", true},
      {"high surrogate before a non-surrogate", R"("\ud800\u0041")", true},
      {"bytes that are not UTF-8", "\"latin-1 caf\xe9 \xff\xfe\xc0\xaf\"", true},
      {"number too large for a double", "1e400", true},
      {"negative number too large for a double", "-1e400", true},
      {"very long integer", "123456789012345678901234567890123456789", true},
      {"number too small for a double", "1e-400", true},
      {"every escape", R"("\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00")", true},
      {"nested values", R"({"a":[1,-0.5e+3,true,false,null,{"b":[]},{}],"c":"d"})", true},
      {"key with escapes and bad bytes", "{\"\\ud800k\xff\":1}", true},
      {"bad escape", R"("\x")", false},
      {"raw tab", "\"a\tb\"", false},
      {"plus sign", "+1", false},
      {"leading zero", "01", false},
      {"hex number", "0x10", false},
      {"NaN", "NaN", false},
      {"single quotes", "'a'", false},
      {"comment", "/* c */ 1", false},
      {"unclosed array", "[1,2", false},
      {"unclosed object", "{\"a\":1", false},
      {"mismatched brackets", "[1}", false},
      {"missing value", "", false},
      {"bad bytes outside a string", "\xff", false},
  };
  for (const auto& c : cases) {
    Doc d;
    // A known key follows the value under test. In valid cases it shows that the reader resumed at
    // the right byte. In broken ones it becomes part of the fault: after [1,2 the string "text"
    // reads as a third element and the colon fails; after {"a":1 it joins the inner object and the
    // outer one is never closed.
    std::string input = "{\"other\":" + c.value + ",\"text\":\"kept\"}";
    Error err = DecodeJSON(input, d);
    if (c.valid) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
      EXPECT_EQ(d.Text, "kept") << c.name;
    } else {
      EXPECT_EQ(err.text().rfind("json: parse error at line 1, column ", 0), 0u)
          << c.name << ": " << err.text();
      EXPECT_EQ(err.code(), ErrorCode::kDecode) << c.name;
    }
  }
}

// Text that is not UTF-8 reads with each bad byte, and each lone surrogate escape, as U+FFFD.
TEST(JSONRead, BadTextReadsAsReplacementCharacters) {
  // U+FFFD in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"Latin-1 byte", "\"caf\xe9!\"", "caf" + r + "!"},
      {"cut-short sequence", "\"\xe2\x82x\"", r + r + "x"},
      {"overlong form", "\"\xc0\xaf\"", r + r},
      {"encoded surrogate", "\"\xed\xa0\x80\"", r + r + r},
      {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", r + r + r + r},
      {"valid UTF-8 kept", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"lone high surrogate", R"("a\ud800b")", "a" + r + "b"},
      {"lone high surrogate at the end", R"("a\ud800")", "a" + r},
      {"two high surrogates, then a low one", R"("\ud800\ud83d\ude00")", r + "\xf0\x9f\x98\x80"},
      {"lone low surrogate", R"("\udc00")", r},
      {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    Doc d;
    ASSERT_TRUE(DecodeJSON("{\"text\":" + c.value + "}", d).ok()) << c.name;
    EXPECT_EQ(d.Text, c.want) << c.name;
  }
  // Read back as the writer writes it: valid text, with the replacement character as it is.
  Doc d;
  ASSERT_TRUE(DecodeJSON("{\"text\":\"a\xff\\udc00\"}", d).ok());
  EXPECT_EQ(compact(d), "{\"text\":\"a" + r + r + R"(","num":0,"tags":null,"nested":{}})");
}

// Values on both sides of each limit. -9223372036854775808 is the lowest int64 and reads; one less
// fails with the number quoted. 18446744073709551616 is 2^64, which would wrap to 0 in unchecked
// 64-bit arithmetic. For floats the ends differ: 1e-400 becomes 0, which omitempty then drops, but
// 1e400 is an error.
TEST(JSONRead, NumbersAtTheirLimits) {
  struct Case {
    const char* input;
    const char* want;  // compact encoding, or the error's text
  } cases[] = {
      {R"({"num":-9223372036854775808})",
       R"({"text":"","num":-9223372036854775808,"tags":null,"nested":{}})"},
      {R"({"num":-0})", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {R"({"num":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into field Doc.num of type int64"},
      {R"({"num":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field Doc.num of type int64"},
      {R"({"ratio":1e-400})", R"({"text":"","num":0,"tags":null,"nested":{}})"},
      {R"({"ratio":1e400})", "json: cannot unmarshal number 1e400 into field Doc.ratio of type float64"},
      {R"({"ratio":123456789012345678901234567890})",
       R"({"text":"","num":0,"ratio":1.2345678901234568e+29,"tags":null,"nested":{}})"},
  };
  for (const auto& c : cases) {
    Doc d;
    Error err = DecodeJSON(c.input, d);
    EXPECT_EQ(!err.ok() ? err.text() : compact(d), c.want) << c.input;
  }
}

// Nesting depth comes from the input, so the reader must not use call stack for each level: a
// million nested calls would overflow a usual stack. The cases cover values that are skipped, a
// text that breaks off, and values of the wrong kind for a known field and for the document
// itself.
TEST(JSONRead, AMillionLevelsOfNesting) {
  const std::size_t depth = 1000000;
  std::string open(depth, '['), close(depth, ']');
  struct Case {
    const char* name;
    std::string input;
    std::string wantPrefix;  // of the error's text; empty: reads
  } cases[] = {
      {"under an unknown key", "{\"other\":" + open + close + ",\"text\":\"kept\"}", ""},
      {"objects under an unknown key",
       "{\"other\":" +
           [&] {
             // Builds {"a":{"a":...1...}} with the innermost value 1, since an object level needs
             // a key and a value where an array level can stay empty.
             std::string s;
             for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
             return s + "1" + std::string(depth, '}');
           }() +
           "}",
       ""},
      {"never closed", "{\"other\":" + open, "json: parse error at line 1, column 1000010: "},
      {"as a known list's element", "{\"tags\":[" + open + close + "]}",
       "json: cannot unmarshal array into field Doc.tags of type string"},
      {"as the whole document", open + close, "json: cannot unmarshal array into field Doc of type Doc"},
  };
  for (const auto& c : cases) {
    Doc d;
    Error err = DecodeJSON(c.input, d);
    if (c.wantPrefix.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err.text().substr(0, c.wantPrefix.size()), c.wantPrefix) << c.name;
    }
  }
}

// A long list takes room for all its elements at once, whatever its strings and nested values hold.
TEST(JSONRead, LongListsAreReadWhole) {
  // The name holds a comma, brackets, an escaped quote and a backslash before the closing quote,
  // and the unknown key "x" holds nested lists with commas of their own. Counting the elements
  // ahead must pass over all of these to arrive at n.
  std::string input = R"({"items":[)";
  const std::size_t n = 3000;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) input += ",\n";
    input += R"({"name":"a,b]}\"[{\\","count":)" + std::to_string(i) + R"(,"x":[{},[1,2],"]"]})";
  }
  input += "]}";
  Doc d;
  ASSERT_TRUE(DecodeJSON(input, d).ok());
  ASSERT_EQ(d.Items.size(), n);
  // Capacity equal to n shows that room was made once from an exact count. Growing step by step
  // would normally leave spare room, and a count misled by the commas inside strings or nested
  // lists would give another number.
  EXPECT_EQ(d.Items.items().capacity(), n);
  EXPECT_EQ(d.Items[n - 1].Name, "a,b]}\"[{\\");
  EXPECT_EQ(d.Items[n - 1].Count, static_cast<std::int64_t>(n - 1));
}

// decodeJSONPrefix stops after the first value and does not look at what follows. DecodeJSON
// refuses such input, as the "two values" case in Rules shows.
TEST(JSONRead, PrefixLeavesTheRestUnread) {
  Doc d;
  EXPECT_TRUE(decodeJSONPrefix(R"({"text":"a"} trailing garbage)", typeOf<Doc>(), &d).ok());
  EXPECT_EQ(d.Text, "a");
}

TEST(JSONWrite, StringEscapes) {
  struct Case {
    // Inputs with a NUL need the length given: from a plain literal the string would end before
    // it, and the nul case would test only "nul".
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
    // appendJSONString adds to the end of `out`, quotes included, so a fresh string per case is
    // needed for the comparison.
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Two spaces per level and a space after each colon. Empty lists and records stay on one line as
// [] and {}, and ratio, flag and opt are missing because they hold their defaults under omitempty.
TEST(JSONWrite, IndentedLayout) {
  Doc d;
  d.Text = "t";
  d.Tags = List<std::string>::Empty();
  d.Items.push_back({"a", 1});
  // Makes Maybe present with a default Inner. Presence decides here, not content, so the key is
  // written as {} despite omitempty.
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

// Pins where the notation changes: 1e20 is written out as 21 digits, 1e21 gets an exponent with a
// plus sign, and 1e-7 has no padded zero in its exponent. 0.1 must come out as 0.1, without the
// further digits of its binary value.
TEST(JSONWrite, Floats) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1.5, "1.5"},
               {100, "100"},
               {0.1, "0.1"},
               {1e21, "1e+21"},
               {1e20, "100000000000000000000"},
               {1e-7, "1e-7"},
               {-2.5e-7, "-2.5e-7"},
               {123456.789, "123456.789"}};
  for (const auto& c : cases) {
    Doc d;
    d.Ratio = c.in;
    std::string out = compact(d);
    // The comma is part of the search so that the number must end there; without it 1e20 would
    // also match a longer run of zeros. It can be relied on because "tags" follows and is never
    // left out.
    EXPECT_NE(out.find(std::string("\"ratio\":") + c.want + ","), std::string::npos) << out;
  }
  // JSON has no way to write NaN, so the encoding must fail instead of giving text that no reader
  // accepts.
  Doc bad;
  bad.Ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(EncodeJSON(bad, false).error().code(), ErrorCode::kInvalid);
}

TEST(JSONRoundTrip, WriteThenReadGivesTheSameRecord) {
  Doc d;
  // Holds characters that the writer turns into escapes, so the trip also shows that the reader
  // undoes them.
  d.Text = "x<y>\u2028\n";
  d.Num = -42;
  d.Tags = {"a", ""};
  d.Opt = List<std::string>::Empty();
  d.Items.push_back({"n", 3});
  d.Maybe = fixture::Inner{"m", 0};
  std::string text = *EncodeJSON(d, true);
  Doc back;
  ASSERT_TRUE(DecodeJSON(text, back).ok());
  // Compares encodings because Doc has no equality operator. This also shows that writing a record
  // read back gives the same bytes.
  EXPECT_EQ(*EncodeJSON(back, true), text);
}

// A text of several megabytes is handed over in pieces that join up to the same text, which reads back;
// a sink that fails stops the encoding at once.
TEST(JSONRoundTrip, LargeDocumentsAreHandedOverInPieces) {
  // The padding alone comes to 1.8 million bytes, enough for the encoder to call the sink more
  // than twice.
  Doc d;
  for (int i = 0; i < 30000; ++i)
    d.Items.push_back({"item <" + std::to_string(i) + "> " + std::string(60, 'x'), i});
  std::vector<std::string> pieces;
  // A piece is only a view, so it is copied before the sink returns. The default Error{} means
  // success and lets the encoding go on.
  ASSERT_TRUE(encodeJSONTo(typeOf<Doc>(), &d, true, [&](std::string_view p) {
                pieces.emplace_back(p);
                return Error{};
              }).ok());
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  // The pieces must join to exactly what EncodeJSON gives in one go, wherever the cuts fall.
  EXPECT_EQ(joined, *EncodeJSON(d, true));
  Doc back;
  ASSERT_TRUE(DecodeJSON(joined, back).ok());
  EXPECT_EQ(*EncodeJSON(back, true), joined);

  int calls = 0;
  // The sink's error comes back with its own text. One call is a real check because the same
  // document took more than two pieces above, so an encoder that went on after the failure would
  // raise the count.
  Error err = encodeJSONTo(typeOf<Doc>(), &d, true, [&](std::string_view) {
    ++calls;
    return Error::New(ErrorCode::kIO, "sink full");
  });
  EXPECT_EQ(err.text(), "sink full");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kit::base
