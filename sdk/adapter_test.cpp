// The lifecycle steps of the runtime in-process, on a fake outside world whose exit unwinds to the test.
#include "sdk/adapter.h"

#include <gtest/gtest.h>

#include "testsupport/fake_env.h"
#include "testsupport/mock_logger.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

struct Box {
  std::string Value;
};
// The keys given here, not the member names, make up the path: "value" below State's "box" becomes
// box.value in the model and in the state file. The angle brackets in the description are there so
// that HandleModel can check how they are escaped in JSON.
inline void Describe(kit::base::Decl<Box>& d) {
  d.name("Box");
  d.field("Value", &Box::Value, "value", "optional");
  d.desc("ValueDesc", "A <value>");
}
struct State {
  Box Content;
};
inline void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Content", &State::Content, "box");
}
// A record whose model cannot be made: a leaf at the first level.
struct Flat {
  std::string X;
};
// Unlike State, the string sits directly in the top record with no record around it, so asking for
// the model ends with code 1 and an error naming X.
inline void Describe(kit::base::Decl<Flat>& d) {
  d.name("Flat");
  d.field("X", &Flat::X, "x", "optional");
}

}  // namespace fixture
}  // namespace

namespace kit::sdk {
namespace {

using fixture::State;

constexpr char kStatePath[] = "/run/state.json";

// The adapter under test on a fake outside world holding a state file, and the lines logged meanwhile
// (without time and name).
class AdapterTest : public ::testing::Test {
 protected:
  // The adapter is given the address of `state` and the fixture's `env` and `commandLine`, so
  // those three must stay declared above `adapter`: members are built in declaration order,
  // whatever this list says.
  AdapterTest() : adapter("Demo", "ConfigureExecutable", &state, env, commandLine) {
    previous = log::replaceDefault(logger.entry());
    env.putFile(kStatePath, R"({"box": {"value": "from file"}})");
  }
  // The default logger is put back here because the destructor body runs before the members go;
  // afterwards the default entry would lead to a destroyed MockLogger.
  ~AdapterTest() override { log::replaceDefault(previous); }

  // Runs `step` and gives the code it quit with, or none when it returned.
  template <typename F>
  std::optional<int> quitCode(F step) {
    // Only the fake exit is caught. Any other exception goes on to the test framework and fails
    // the test.
    try {
      step();
    } catch (const testsupport::FakeEnv::Exited& e) {
      return e.code;
    }
    // Distinct from 0: a step that returned gives no value, a step that ended the program
    // successfully gives 0.
    return std::nullopt;
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> lines;
    // Cuts after the first "] ", so "... [Demo] ERROR: disk full" becomes "ERROR: disk full". Each
    // line must hold that separator.
    for (const auto& l : logger.GetLogs()) lines.push_back(l.substr(l.find("] ") + 2));
    return lines;
  }

  // The value in the state file.
  std::string valueInFile() {
    // Decoding goes into a fresh record, not the adapter's `state`, so the result shows what was
    // saved. A missing file, or one holding "{}", reads as an empty string.
    State s;
    if (auto text = env.fileData(kStatePath)) (void)base::decodeJSON(*text, base::typeOf<State>(), &s);
    return s.Content.Value;
  }

  // The command line every adapter of a test is made for.
  const std::vector<std::string> commandLine{"demo", kStatePath};
  testsupport::FakeEnv env;
  State state;
  Adapter<State> adapter;
  testsupport::MockLogger logger;
  log::Entry previous;
};

TEST_F(AdapterTest, RunSavesAndQuitsWithTheCode) {
  struct Case {
    const char* name;
    AdapterFunc<State> fn;
    const char* saveErr;  // nullptr: the save succeeds
    int code;
    std::vector<std::string> logs;
  } cases[] = {
      {"success",
       [](State& s, const RunContext&) {
         s.Content.Value = "ran";
         return 0;
       },
       nullptr,
       0,
       {}},
      {"failure code",
       [](State& s, const RunContext&) {
         s.Content.Value = "ran";
         return 3;
       },
       nullptr,
       3,
       {}},
      {"save fails after 0",
       [](State& s, const RunContext&) {
         s.Content.Value = "ran";
         return 0;
       },
       "disk full",
       1,
       {"ERROR: disk full\n"}},
      {"save fails after 3",
       [](State& s, const RunContext&) {
         s.Content.Value = "ran";
         return 3;
       },
       "disk full",
       3,
       {"ERROR: disk full\n"}},
      {"no function: the loaded record is still saved",
       nullptr,
       nullptr,
       1,
       {"ERROR: the argument recevied by AdapterSDK.Run should be a function: \n"
        "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Record and file start out different, so the final file content tells the outcomes apart:
    // "ran" from the function, "loaded" from the untouched record, empty when the file was not
    // replaced.
    state.Content.Value = "loaded";
    env.putFile(kStatePath, "{}");
    logger.Reset();
    int saves = 0;
    // The hook is asked before an operation, and an error it returns makes that operation fail. It
    // holds references to this turn's `saves` and `c`, so it has to be set anew for each case.
    env.before = [&](std::string_view op, const std::string& path) {
      if (op != "replace") return base::Error();
      EXPECT_EQ(path, kStatePath);
      ++saves;
      return c.saveErr ? base::Error::New(base::ErrorCode::kIO, c.saveErr) : base::Error();
    };
    // A failed save turns code 0 into 1 but leaves 3 as it is: the function's own failure takes
    // precedence.
    EXPECT_EQ(quitCode([&] { adapter.Run(c.fn); }), c.code);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(valueInFile(), c.saveErr ? "" : c.fn ? "ran" : "loaded");
    EXPECT_EQ(logs(), c.logs);
  }
}

TEST_F(AdapterTest, RunHandsTheFunctionItsContext) {
  static base::Env* seenEnv = nullptr;
  static bool seenDryRun = false;
  for (bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "-dry-run" : "no -dry-run");
    // Being static, the variable keeps its value between turns. Clearing it means a turn in which
    // the function is not called fails the check below instead of passing on the earlier pointer.
    seenEnv = nullptr;
    adapter.dryRun = dryRun;
    EXPECT_EQ(quitCode([&] {
                adapter.Run([](State&, const RunContext& context) {
                  seenEnv = &context.env;
                  seenDryRun = context.dryRun;
                  return 0;
                });
              }),
              0);
    EXPECT_EQ(seenEnv, &env) << "the function reaches the outside world through the adapter's Env";
    EXPECT_EQ(seenDryRun, dryRun);
  }
}

TEST_F(AdapterTest, HandleModel) {
  // Without -model the schema is not walked: a walk would fail here.
  fixture::Flat flat;
  Adapter<fixture::Flat> unwalkable("Demo", "ConfigureExecutable", &flat, env, commandLine);
  EXPECT_EQ(quitCode([&] { unwalkable.handleModel(); }), std::nullopt);

  unwalkable.model = true;
  EXPECT_EQ(quitCode([&] { unwalkable.handleModel(); }), 1);
  EXPECT_EQ(logs(), std::vector<std::string>{"ERROR: cannot have first level resources: X\n"});
  // The failure is found before anything is printed, so standard output holds no partial model.
  EXPECT_EQ(env.output.text(), "");

  logger.Reset();
  adapter.model = true;
  EXPECT_EQ(quitCode([&] { adapter.handleModel(); }), 0);
  EXPECT_EQ(logs(), std::vector<std::string>{});
  // The whole model goes out in a single write, which lets the next check compare one string.
  ASSERT_EQ(env.output.writes.size(), 1u);
  EXPECT_EQ(env.output.writes[0],
            "{\n  \"name\": \"Demo\",\n  \"type\": \"ConfigureExecutable\",\n  \"stage\": "
            "\"STAGE_PLACE_HOLDER\",\n"
            "  \"config\": {\n    \"command\": [\n      \"" +
                GetCommandName(commandLine) +
                "\"\n    ],\n    \"require\": null,\n    \"optional\": [\n      \"box.value\"\n    ],\n"
                "    \"produce\": null\n  },\n"
                "  \"types\": {},\n  \"model\": {\n    \"box.value\": {\n      \"description\": "
                "\"A \\u003cvalue\\u003e\",\n"
                "      \"type\": \"string\"\n    }\n  }\n}\n");
}

TEST_F(AdapterTest, SchemaThatIsNotARecord) {
  Adapter<State> missing("Demo", "ConfigureExecutable", nullptr, env, commandLine);
  missing.model = true;
  EXPECT_EQ(quitCode([&] { missing.handleModel(); }), 1);

  std::int64_t leaf = 0;
  Adapter<std::int64_t> notRecord("Demo", "ConfigureExecutable", &leaf, env, commandLine);
  // `model` is left false here and the step still quits with 1, so the check for a record does not
  // depend on that option, unlike the walk over the fields.
  EXPECT_EQ(quitCode([&] { notRecord.handleModel(); }), 1);
  EXPECT_EQ(logs(), (std::vector<std::string>{"ERROR: The schema struct State is not a pointer\n",
                                              "ERROR: The schema struct int is not a pointer\n"}));
}

TEST_F(AdapterTest, Load) {
  // `state` is empty until this call, so the value can only come from the file the fixture put in
  // place.
  EXPECT_EQ(quitCode([&] { adapter.load(); }), std::nullopt);
  EXPECT_EQ(state.Content.Value, "from file");

  // With the file gone, load itself logs the error and quits with 1; it does not return to its
  // caller or carry on with an empty record.
  env.files.erase(kStatePath);
  EXPECT_EQ(quitCode([&] { adapter.load(); }), 1);
  EXPECT_EQ(logs(), std::vector<std::string>{"ERROR: open /run/state.json: no such file or directory\n"});
}

}  // namespace
}  // namespace kit::sdk
