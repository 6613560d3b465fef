// The lifecycle steps of the runtime in-process, with its replaceable members swapped for recorders and
// a quit that unwinds to the test.
#include "sdk/adapter.h"

#include <gtest/gtest.h>

#include "testsupport/mock_logger.h"
#include "testsupport/string_writer.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

struct Box {
  std::string Value;
};
inline void Describe(kit::base::Decl<Box>& d) {
  d.name("Box");
  d.field("Value", &Box::Value, "value", "optional");
  d.desc("ValueDesc", "A value");
}
struct State {
  Box Content;
};
inline void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Content", &State::Content, "box");
}

}  // namespace fixture
}  // namespace

namespace kit::sdk {
namespace {

using fixture::State;

// Thrown by the test's quitFn so that a run that never returns unwinds to the test.
struct QuitSignal {
  int code;
};

// The adapter under test, its recorders, and the lines logged meanwhile (without time and name).
class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() : adapter("Demo", "ConfigureExecutable", &state) {
    previous = log::replaceDefault(logger.entry());
    adapter.quitFn = [](int code) { throw QuitSignal{code}; };
    adapter.saveFn = [this](const base::TypeInfo& t, const void* data) {
      EXPECT_EQ(&t, &base::typeOf<State>());
      EXPECT_EQ(data, &state);
      saved.push_back(static_cast<const State*>(data)->Content.Value);
      return saveErr;
    };
    adapter.out = out;
  }
  ~AdapterTest() override { log::replaceDefault(previous); }

  // Runs `step` and gives the code it quit with, or none when it returned.
  template <typename F>
  std::optional<int> quitCode(F step) {
    try {
      step();
    } catch (const QuitSignal& q) {
      return q.code;
    }
    return std::nullopt;
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> lines;
    for (const auto& l : logger.GetLogs()) lines.push_back(l.substr(l.find("] ") + 2));
    return lines;
  }

  State state;
  Adapter<State> adapter;
  testsupport::MockLogger logger;
  log::Entry previous;
  std::shared_ptr<testsupport::StringWriter> out = std::make_shared<testsupport::StringWriter>();
  std::vector<std::string> saved;  // Content.Value at each save
  base::Error saveErr;
};

TEST_F(AdapterTest, RunSavesAndQuitsWithTheCode) {
  struct Case {
    const char* name;
    int (*fn)(State&);
    const char* saveErr;  // nullptr: the save succeeds
    int code;
    std::vector<std::string> logs;
  } cases[] = {
      {"success",
       [](State& s) {
         s.Content.Value = "ran";
         return 0;
       },
       nullptr,
       0,
       {}},
      {"failure code",
       [](State& s) {
         s.Content.Value = "ran";
         return 3;
       },
       nullptr,
       3,
       {}},
      {"save fails after 0",
       [](State& s) {
         s.Content.Value = "ran";
         return 0;
       },
       "disk full",
       1,
       {"ERROR: disk full\n"}},
      {"save fails after 3",
       [](State& s) {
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
    state.Content.Value = "loaded";
    saved.clear();
    logger.Reset();
    saveErr = c.saveErr ? base::Error::New(base::ErrorCode::kIO, c.saveErr) : base::Error();
    EXPECT_EQ(quitCode([&] { adapter.Run(c.fn); }), c.code);
    EXPECT_EQ(saved, std::vector<std::string>{c.fn ? "ran" : "loaded"});
    EXPECT_EQ(logs(), c.logs);
  }
}

TEST_F(AdapterTest, HandleModel) {
  // Without -model the schema is not walked.
  adapter.parseFn = [](AdapterModel&, const base::TypeInfo&) -> base::Error {
    ADD_FAILURE() << "walked";
    return {};
  };
  EXPECT_EQ(quitCode([&] { adapter.handleModel(); }), std::nullopt);

  adapter.model = true;
  adapter.parseFn = [](AdapterModel&, const base::TypeInfo&) {
    return base::Error::New(base::ErrorCode::kInvalid, "cannot have first level resources: X");
  };
  EXPECT_EQ(quitCode([&] { adapter.handleModel(); }), 1);
  EXPECT_EQ(logs(), std::vector<std::string>{"ERROR: cannot have first level resources: X\n"});
  EXPECT_EQ(out->text(), "");

  logger.Reset();
  adapter.parseFn = [](AdapterModel& m, const base::TypeInfo& t) {
    EXPECT_EQ(&t, &base::typeOf<State>());
    m.Model["box.value"] = CustomField{"<a>", "string", false};
    return base::Error();
  };
  EXPECT_EQ(quitCode([&] { adapter.handleModel(); }), 0);
  EXPECT_EQ(logs(), std::vector<std::string>{});
  ASSERT_EQ(out->writes.size(), 1u);
  EXPECT_EQ(
      out->writes[0],
      "{\n  \"name\": \"Demo\",\n  \"type\": \"ConfigureExecutable\",\n  \"stage\": \"STAGE_PLACE_HOLDER\",\n"
      "  \"config\": {\n    \"command\": [\n      \"" +
          GetCommandName() +
          "\"\n    ],\n    \"require\": null,\n    \"optional\": null,\n    \"produce\": null\n  },\n"
          "  \"types\": {},\n  \"model\": {\n    \"box.value\": {\n      \"description\": "
          "\"\\u003ca\\u003e\",\n"
          "      \"type\": \"string\"\n    }\n  }\n}\n");
}

TEST_F(AdapterTest, SchemaThatIsNotARecord) {
  Adapter<State> missing("Demo", "ConfigureExecutable", nullptr);
  missing.quitFn = adapter.quitFn;
  missing.model = true;
  EXPECT_EQ(quitCode([&] { missing.handleModel(); }), 1);

  std::int64_t leaf = 0;
  Adapter<std::int64_t> notRecord("Demo", "ConfigureExecutable", &leaf);
  notRecord.quitFn = adapter.quitFn;
  EXPECT_EQ(quitCode([&] { notRecord.handleModel(); }), 1);
  EXPECT_EQ(logs(), (std::vector<std::string>{"ERROR: The schema struct State is not a pointer\n",
                                              "ERROR: The schema struct int is not a pointer\n"}));
}

TEST_F(AdapterTest, Load) {
  adapter.loadFn = [this](const base::TypeInfo& t, void* data) {
    EXPECT_EQ(&t, &base::typeOf<State>());
    EXPECT_EQ(data, &state);
    static_cast<State*>(data)->Content.Value = "from file";
    return base::Error();
  };
  EXPECT_EQ(quitCode([&] { adapter.load(); }), std::nullopt);
  EXPECT_EQ(state.Content.Value, "from file");

  adapter.loadFn = [](const base::TypeInfo&, void*) {
    return base::Error::New(base::ErrorCode::kNotFound, "open /x/state.json: No such file or directory");
  };
  EXPECT_EQ(quitCode([&] { adapter.load(); }), 1);
  EXPECT_EQ(logs(), std::vector<std::string>{"ERROR: open /x/state.json: No such file or directory\n"});
}

}  // namespace
}  // namespace kit::sdk
