// Vextrel Capture's state record: why its schema model cannot be built, and how the state file reads
// into it and is written back from it.
#include "adapters/vextrel-capture/state.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sdk/model.h"

namespace vextrel {
namespace {

// Pins the exact error text: building the model from State's type stops at project.directory, the
// first leaf in the order the state is written, because it carries no state tag. Adding that tag
// or rewording the error fails this test.
TEST(CaptureState, ModelFailsAtTheFirstLeaf) {
  kit::sdk::AdapterModel model = kit::sdk::NewAdapterModel({"./vextrel-capture", "-model"});
  EXPECT_EQ(kit::sdk::parseStructTagsFromState(model, kit::base::typeOf<State>()).text(),
            "add resource 'project.directory' to model error: should have state tag");
}

// Decodes each input and encodes it again, comparing text, so key order and spacing count.
// Sections without values still come out as {}, and completed is written even when false, whereas
// unset strings, a false local or diagnostics flag and an empty command are dropped.
TEST(CaptureState, WrittenBack) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"only the tool path", R"({"vextrel":{"execution":{"path":"/opt/vextrel/bin/vextrel"}}})",
       R"({"project":{},"vextrel":{"completed":false,"execution":{"path":"/opt/vextrel/bin/vextrel"},)"
       R"("connect":{"user":{},"stream":{},"results":{"comparison":{}}},"idir":{},"build":{}},)"
       R"("kestrum":{"artifacts":{"vextrel":{}},"test":{"sast":{}}},"environment":{"scan":{}},"travine":{},)"
       R"("adapter":{}})"},
      {"every leaf set",
       R"({"project":{"directory":"/src"},"vextrel":{"completed":true,"execution":{"path":"/t"},)"
       R"("connect":{"url":"https://c","user":{"name":"n","password":"p"},"stream":{"name":"s"},)"
       R"("results":{"comparison":{"path":"/r"}}},"idir":{"path":"/i"},"build":{"command":["make","-j2"]},)"
       R"("local":true},"kestrum":{"serverUrl":"https://k","accessToken":"a",)"
       R"("artifacts":{"vextrel":{"path":"/a"}},)"
       R"("test":{"sast":{"streamId":"si","id":"id"}}},"environment":{"scan":{"pull":true}},)"
       R"("travine":{"diagnostics":true},"adapter":{"home":"/h"}})",
       nullptr},
      {"empty command and false flags left out",
       R"({"vextrel":{"build":{"command":[]},"local":false},"travine":{"diagnostics":false}})",
       R"({"project":{},"vextrel":{"completed":false,"execution":{},)"
       R"("connect":{"user":{},"stream":{},"results":{"comparison":{}}},"idir":{},"build":{}},)"
       R"("kestrum":{"artifacts":{"vextrel":{}},"test":{"sast":{}}},"environment":{"scan":{}},"travine":{},)"
       R"("adapter":{}})"},
  };
  for (const auto& c : cases) {
    // A new State for each case, so that no value from the case before can show up in the output.
    State s;
    ASSERT_TRUE(kit::base::DecodeJSON(c.in, s).ok()) << c.name;
    // A null want means the input must come back byte for byte, as in the case with every leaf
    // set.
    EXPECT_EQ(*kit::base::EncodeJSON(s, false), c.want ? c.want : c.in) << c.name;
  }
}

// The size alone cannot tell a command given as [] from none: both have size 0, but only the first
// is present. An explicit null reads like a missing key. Saving loses the difference, since
// WrittenBack expects [] to be left out.
TEST(CaptureState, BuildCommandGivenOrAbsent) {
  struct Case {
    const char* in;
    bool present;
    std::size_t size;
  } cases[] = {
      {R"({"vextrel":{"build":{"command":[]}}})", true, 0},
      {R"({"vextrel":{"build":{"command":["make"]}}})", true, 1},
      {R"({"vextrel":{"build":{"command":null}}})", false, 0},
      {R"({"vextrel":{"build":{}}})", false, 0},
      {R"({})", false, 0},
  };
  for (const auto& c : cases) {
    State s;
    ASSERT_TRUE(kit::base::DecodeJSON(c.in, s).ok()) << c.in;
    EXPECT_EQ(s.Vextrel.Build.Command.present(), c.present) << c.in;
    // Also asked of an absent command, which must answer 0.
    EXPECT_EQ(s.Vextrel.Build.Command.size(), c.size) << c.in;
  }
}

}  // namespace
}  // namespace vextrel
