// The schema model walk on small fixture schemas: type names, resources, custom types, and every
// error and warning the walk reports.
#include "sdk/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "base/json.h"
#include "log/log.h"
#include "testsupport/default_logger.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

using kit::base::Decl;

// Declares small records whose Describe functions give each field a JSON key and a state tag, then
// checks type naming, the command name and the schema walk on them. No record is filled with data:
// typeOf hands the walk a type graph and the walk fills a model. The command name comes from
// process-wide arguments, so the tests that build a model call SetArgs before NewAdapterModel.
// Walk results are compared as compact JSON, which also pins list order and the difference between
// an absent list (null) and an empty map ({}).
struct Flat {
  std::string Token;
};
// Token is a leaf directly in the record, so with Flat itself as the state there is no container
// above it to form a path, and the walk fails. The error names the field, Token, not its key.
inline void Describe(Decl<Flat>& d) {
  d.name("Flat");
  d.field("Token", &Flat::Token, "token", "optional");
}

// A state tag as a template argument, so that each case's fixture is its own record type.
template <std::size_t N>
struct Tag {
  // Left implicit so that a string literal can stand as the template argument, as in
  // BoxState<std::string, "produce">. N counts the closing null, so "produce" gives N = 8 and the
  // copy is still a C string.
  constexpr Tag(const char (&s)[N]) { std::copy_n(s, N, text); }
  // Must stay public: a class type can be a template parameter only if all its members are.
  char text[N];
};

// A state whose one container `box` holds one field `value` of type M, tagged T.
template <typename M, Tag T>
struct Box {
  M Value;
};
// The tag text lives in the template argument, which has static storage, so the pointer given to
// field stays valid for the whole run.
template <typename M, Tag T>
void Describe(Decl<Box<M, T>>& d) {
  d.name("box");
  d.field("Value", &Box<M, T>::Value, "value", T.text);
  // The walk looks for a description under the field's name followed by Desc; without this entry
  // each Box case would also log a warning.
  d.desc("ValueDesc", "the value");
}
// Adds the level that a resource needs above it. The path is built from the JSON keys, "box" here
// and "value" in Box, which gives "box.value"; the record names play no part in it.
template <typename M, Tag T>
struct BoxState {
  Box<M, T> Inner;
};
template <typename M, Tag T>
void Describe(Decl<BoxState<M, T>>& d) {
  d.name("boxState");
  d.field("Inner", &BoxState<M, T>::Inner, "box");
}

// Fields the walk passes over: no JSON key (warned), a key-less tag, "-" and maps (silent).
struct Skips {
  // The one field here that becomes a resource, "box.name"; the others carry the same "optional"
  // tag, so their absence from the model comes from their key or type.
  std::string Name;
  std::string NoTag;
  std::string Comma;
  std::string Dash;
  std::map<std::string, std::string> Labels;
};
inline void Describe(Decl<Skips>& d) {
  d.name("skips");
  d.field("Name", &Skips::Name, "name", "optional");
  d.field("NoTag", &Skips::NoTag, "", "optional");
  // The key is the part before the comma, which is empty here, so this field is warned about just
  // like NoTag.
  d.field("Comma", &Skips::Comma, ",omitempty", "optional");
  d.field("Dash", &Skips::Dash, "-", "optional");
  d.field("Labels", &Skips::Labels, "labels", "optional");
  // The passed-over fields need no description, because the walk drops them before it looks for
  // one.
  d.desc("NameDesc", "the name");
}
struct SkipsState {
  Skips Box;
  // A leaf at the first level would normally stop the walk, but a missing JSON key is noticed
  // first, so this one only gives a warning.
  std::string Untagged;
  // Passed over although its values are records, so Skips is walked once, through Box, and its
  // warnings appear once.
  std::map<std::string, Skips> Many;
};
inline void Describe(Decl<SkipsState>& d) {
  d.name("skipsState");
  d.field("Box", &SkipsState::Box, "box");
  d.field("Untagged", &SkipsState::Untagged);
  d.field("Many", &SkipsState::Many, "many");
}

// Custom types: Item reached through a list and through a reference, Detail inside it.
struct Detail {
  std::string Note;
};
inline void Describe(Decl<Detail>& d) {
  d.name("Detail");
  d.field("Note", &Detail::Note, "note", "optional");
  d.desc("NoteDesc", "a note");
}
struct Item {
  std::string Name;
  std::int64_t Count = 0;
  Detail More;
};
inline void Describe(Decl<Item>& d) {
  d.name("Item");
  // "sensitive" alone is accepted on a field of a custom type, where it only sets isSensitive; the
  // same tag on a resource is an error.
  d.field("Name", &Item::Name, "name", "sensitive");
  // This tag adds nothing to the require list: the expected result has Count only as a field of
  // the type Item.
  d.field("Count", &Item::Count, "count", "require");
  d.field("More", &Item::More, "more");
  d.desc("NameDesc", "the name");
  d.desc("CountDesc", "how many");
  d.desc("MoreDesc", "more about it");
}
struct TwoWays {
  // The list mark shows only in the type name, "[]Item". In the config lists both fields get the
  // ".*" ending, "box.first.*" and "box.second.*", while their model keys go without it.
  kit::base::List<Item> First;
  std::optional<Item> Second;
};
inline void Describe(Decl<TwoWays>& d) {
  d.name("twoWays");
  d.field("First", &TwoWays::First, "first", "optional");
  d.field("Second", &TwoWays::Second, "second", "produce");
  d.desc("FirstDesc", "the first");
  d.desc("SecondDesc", "the second");
}
struct TwoWaysState {
  TwoWays Box;
};
inline void Describe(Decl<TwoWaysState>& d) {
  d.name("twoWaysState");
  d.field("Box", &TwoWaysState::Box, "box");
}

// An inline record (no name of its own) tagged as a custom type.
struct ExtraArgs {
  bool Verbose = false;
};
// There is no call to name, so the type name must come from where the record is found. There is no
// description either, which produces the warning that the inline case expects.
inline void Describe(Decl<ExtraArgs>& d) { d.field("Verbose", &ExtraArgs::Verbose, "verbose", "sensitive"); }
struct InlineScan {
  ExtraArgs Extra;
};
inline void Describe(Decl<InlineScan>& d) {
  d.name("inlineScan");
  // The hyphen checks the naming rule: "scan.extra-args" becomes "ScanExtra-Args", with the hyphen
  // kept.
  d.field("Extra", &InlineScan::Extra, "extra-args", "optional");
  d.desc("ExtraDesc", "extra arguments");
}
struct InlineState {
  InlineScan Scan;
};
inline void Describe(Decl<InlineState>& d) {
  d.name("inlineState");
  d.field("Scan", &InlineState::Scan, "scan");
}

}  // namespace fixture
}  // namespace

namespace kit::sdk {
namespace {

using namespace fixture;

// Collects warning messages in the order they are logged, so a test can compare both their text
// and their order. Levels names warnings alone, which keeps entries of other levels out of the
// list.
class WarningCapture : public log::Hook {
 public:
  std::vector<log::Level> Levels() const override { return {log::Level::kWarning}; }
  base::Error Fire(const log::Entry& e) override {
    messages.push_back(e.message);
    return {};
  }
  std::vector<std::string> messages;
};

// The namespace counts only for a record without a name, so "a.b" leaves "string" and "Item"
// unchanged. A reference adds nothing to the name, whether it is outside or inside the list: both
// forms give "[]Item".
TEST(ModelTypeName, Rules) {
  struct Case {
    const base::TypeInfo& type;
    // For an unnamed record, dots and "*" are dropped and a letter is raised at the start and
    // after a dot, hyphen or blank, but not after an underscore or digit. So "a.x_y.9z.b c" gives
    // "AX_y9zB C". With an empty namespace the name is "inline".
    const char* ns;
    const char* want;
    bool leaf;
  } cases[] = {
      {base::typeOf<std::string>(), "a.b", "string", true},
      {base::typeOf<std::int64_t>(), "", "int", true},
      {base::typeOf<double>(), "", "float", true},
      {base::typeOf<bool>(), "", "bool", true},
      {base::typeOf<base::List<std::string>>(), "a.b", "[]string", true},
      {base::typeOf<base::List<std::int64_t>>(), "", "[]int", true},
      {base::typeOf<Item>(), "a.b", "Item", false},
      {base::typeOf<std::optional<Item>>(), "a.b", "Item", false},
      {base::typeOf<base::List<Item>>(), "a.b", "[]Item", false},
      {base::typeOf<base::List<std::optional<Item>>>(), "a.b", "[]Item", false},
      {base::typeOf<std::optional<base::List<Item>>>(), "", "[]Item", false},
      {base::typeOf<ExtraArgs>(), "scan.options", "ScanOptions", false},
      {base::typeOf<base::List<ExtraArgs>>(), "results.items.*", "[]ResultsItems", false},
      {base::typeOf<ExtraArgs>(), "scan.extra-args", "ScanExtra-Args", false},
      {base::typeOf<ExtraArgs>(), "a.x_y.9z.b c", "AX_y9zB C", false},
      {base::typeOf<ExtraArgs>(), "", "inline", false},
      {base::typeOf<std::map<std::string, std::string>>(), "", "map[string]string", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(travineTypeName(c.ns, c.type), c.want) << c.want;
    EXPECT_EQ(IsSupportedTypes(c.type), c.leaf) << c.want;
  }
}

TEST(ModelCommandName, LastPathElement) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"./quillmark", "-model"}, "quillmark"},
      {{"quillmark"}, "quillmark"},
      {{"/opt/travine/quillmark/"}, "quillmark"},
      {{"/opt/travine/quillmark//"}, "quillmark"},
      {{"/"}, "/"},
      {{}, "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCommandName(c.args), c.want) << (c.args.empty() ? "(no args)" : c.args[0]);
  }
}

TEST(ModelNew, EmptyModel) {
  AdapterModel m = NewAdapterModel({"/usr/bin/vextrel-capture"});
  EXPECT_EQ(*base::EncodeJSON(m, false),
            R"({"name":"","type":"","stage":"STAGE_PLACE_HOLDER","config":{"command":["vextrel-capture"],)"
            R"("require":null,"optional":null,"produce":null},"types":{},"model":{}})");
}

TEST(ModelWalk, ErrorsWarningsAndResults) {
  // `want` is the model's compact JSON after the command list, or empty when the walk fails.
  struct Case {
    const char* name;
    const base::TypeInfo& state;
    const char* wantErr;
    std::vector<std::string> wantWarnings;
    const char* want;
  } cases[] = {
      // clang-format off
      {"state not a record", base::typeOf<std::string>(),
       "The state string should be a pointer to a struct", {}, ""},
      {"first-level leaf names the field", base::typeOf<Flat>(),
       "cannot have first level resources: Token", {}, ""},
      {"state through a reference", base::typeOf<std::optional<BoxState<std::string, "produce">>>(), "", {},
       R"("require":null,"optional":null,"produce":["box.value"]},"types":{},)"
       R"("model":{"box.value":{"description":"the value","type":"string"}}})"},
      {"optional and sensitive", base::typeOf<BoxState<std::string, "optional,sensitive">>(), "", {},
       R"("require":null,"optional":["box.value"],"produce":null},"types":{},)"
       R"("model":{"box.value":{"description":"the value","type":"string","isSensitive":true}}})"},
      {"require", base::typeOf<BoxState<std::string, "require">>(), "", {},
       R"("require":["box.value"],"optional":null,"produce":null},"types":{},)"
       R"("model":{"box.value":{"description":"the value","type":"string"}}})"},
      {"sensitive alone on a resource", base::typeOf<BoxState<std::string, "sensitive">>(),
       "add resource 'box.value' to model error: should have state tag", {}, ""},
      {"state type is case sensitive", base::typeOf<BoxState<std::string, "Optional">>(),
       "parse state type of resource 'box.value' error: invalid state type 'Optional', available types are "
       "produce, optional, require",
       {}, ""},
      {"blank before sensitive", base::typeOf<BoxState<std::string, "optional, sensitive">>(),
       "parse resource 'box.value' state tag error: invalid sensitive tag ' sensitive', "
       "it can only be 'sensitive'",
       {}, ""},
      {"three parts", base::typeOf<BoxState<std::string, "optional,sensitive,x">>(),
       "parse resource 'box.value' state tag 'optional,sensitive,x' error: the correct syntax should be "
       "'state:\"stateType[,sensitive]\"' or 'state:\"sensitive\"'",
       {}, ""},
      {"no state tag", base::typeOf<BoxState<std::string, "">>(),
       "add resource 'box.value' to model error: should have state tag", {}, ""},
      {"sensitive with an empty state type", base::typeOf<BoxState<std::string, ",sensitive">>(),
       "add resource 'box.value' to model error: should have state tag", {}, ""},
      {"skipped fields", base::typeOf<SkipsState>(), "",
       {"Field Untagged in skipsState do not have JSON tag", "Field NoTag in skips do not have JSON tag",
        "Field Comma in skips do not have JSON tag"},
       R"("require":null,"optional":["box.name"],"produce":null},"types":{},)"
       R"("model":{"box.name":{"description":"the name","type":"string"}}})"},
      {"untagged list of records", base::typeOf<BoxState<base::List<Item>, "">>(),
       "parse box.value of type []Item error: array custom type must have state tag", {}, ""},
      {"custom type required", base::typeOf<BoxState<base::List<Item>, "require">>(),
       "parse state type of resource 'box.value.*' error, custom type can not be require resources", {}, ""},
      {"custom type tagged sensitive only", base::typeOf<BoxState<base::List<Item>, "sensitive">>(),
       "add resource 'box.value.*' to model error: should have state tag", {}, ""},
      {"custom type with a bad sensitive tag", base::typeOf<BoxState<base::List<Item>, "optional,secret">>(),
       "parse resource 'box.value.*' state tag error: invalid sensitive tag 'secret', "
       "it can only be 'sensitive'",
       {}, ""},
      {"one custom type through two fields", base::typeOf<TwoWaysState>(), "", {},
       R"("require":null,"optional":["box.first.*","box.second.more.note"],"produce":["box.second.*"]},)"
       R"("types":{"Detail":{"note":{"description":"a note","type":"string"}},)"
       R"("Item":{"count":{"description":"how many","type":"int"},)"
       R"("more":{"description":"more about it","type":"Detail"},)"
       R"("name":{"description":"the name","type":"string","isSensitive":true}}},)"
       R"("model":{"box.first":{"description":"the first","type":"[]Item"},)"
       R"("box.second":{"description":"the second","type":"Item"},)"
       R"("box.second.more.note":{"description":"a note","type":"string"}}})"},
      {"inline custom type", base::typeOf<InlineState>(), "",
       {"cant find description method for Verbose, please define a method 'VerboseDesc() string' in inline"},
       R"("require":null,"optional":["scan.extra-args.*"],"produce":null},)"
       R"("types":{"ScanExtra-Args":{"verbose":{"description":"","type":"bool","isSensitive":true}}},)"
       R"("model":{"scan.extra-args":{"description":"extra arguments","type":"ScanExtra-Args"}}})"},
      // clang-format on
  };
  const std::string prefix =
      R"({"name":"","type":"","stage":"STAGE_PLACE_HOLDER","config":{"command":["prog"],)";
  testsupport::KeepDefaultLogger keep;
  for (const auto& c : cases) {
    auto capture = std::make_shared<WarningCapture>();
    log::Init("model_test", {capture});
    AdapterModel m = NewAdapterModel({"prog"});
    base::Error err = parseStructTagsFromState(m, c.state);
    EXPECT_EQ(err.text(), c.wantErr) << c.name;
    EXPECT_EQ(capture->messages, c.wantWarnings) << c.name;
    if (err.ok()) {
      EXPECT_EQ(*base::EncodeJSON(m, false), prefix + c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace kit::sdk
