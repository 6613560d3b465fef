// The in-process harness: New hands out the installed mock, Run records instead of saving and exiting.
#include "testsupport/mock_adapter.h"

#include <gtest/gtest.h>

#include "base/args.h"
#include "log/log.h"
#include "sdk/adapter.h"
#include "testsupport/fake_env.h"

// The fixture records are this file's own (unnamed namespace): other files of the same test program
// declare records of the same names.
namespace {
namespace fixture {

struct Target {
  std::string Name;
  std::int64_t Count = 0;
};
inline void Describe(kit::base::Decl<Target>& d) {
  d.name("Target");
  d.field("Name", &Target::Name, "name", "require");
  d.field("Count", &Target::Count, "count", "produce");
  d.desc("NameDesc", "The target's name");
  d.desc("CountDesc", "How often it ran");
}
struct State {
  Target Goal;
};
inline void Describe(kit::base::Decl<State>& d) {
  d.name("State");
  d.field("Goal", &State::Goal, "target");
}

// A leaf at the first level, which the model walk rejects.
struct Flat {
  std::string Name;
};
inline void Describe(kit::base::Decl<Flat>& d) {
  d.name("Flat");
  d.field("Name", &Flat::Name, "name", "optional");
}

}  // namespace fixture
}  // namespace

namespace kit::testsupport {
namespace {

using fixture::State;

// The logged lines without their time and logger name.
std::vector<std::string> logsOf(const MockLogger& logger) {
  std::vector<std::string> lines;
  for (const auto& l : logger.GetLogs()) lines.push_back(l.substr(l.find("] ") + 2));
  return lines;
}

class MockAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Options that would end a real adapter: the mock reads none of them.
    base::SetArgs({"prog", "-no-such-option", "/no/such/state.json"});
    State prepared;
    prepared.Goal.Name = "prepared";
    mock = NewMockAdapterSDK(prepared);
    InstallMockAdapter(mock);
  }
  void TearDown() override {
    UninstallMockAdapter();
    base::SetArgs(std::vector<std::string>{});
  }
  std::shared_ptr<MockAdapterSDK<State>> mock;
  FakeEnv env;  // what a real adapter would reach the outside world through
};

TEST_F(MockAdapterTest, NewHandsOutTheMockWithAPreparedCopy) {
  State s;
  sdk::AdapterSDK<State>* adapter = sdk::New("Demo", "ConfigureExecutable", &s, env);
  EXPECT_EQ(adapter, mock.get());
  EXPECT_EQ(env.done, std::vector<std::string>{}) << "the outside world is not touched";
  EXPECT_EQ(s.Goal.Name, "prepared");
  EXPECT_EQ(mock->userData, &s);
  s.Goal.Name = "changed";
  EXPECT_EQ(mock->loadData.Goal.Name, "prepared");  // a copy, not the prepared record
}

TEST_F(MockAdapterTest, RunRecordsTheRecordAndTheCode) {
  State s;
  mock->dryRun = true;
  static base::Env* seenEnv = nullptr;
  static bool seenDryRun = false;
  sdk::New("Demo", "ConfigureExecutable", &s, env)->Run([](State& st, const sdk::RunContext& context) {
    seenEnv = &context.env;
    seenDryRun = context.dryRun;
    st.Goal.Count = 7;
    log::Infof("counted {}", st.Goal.Count);
    return 4;
  });
  EXPECT_EQ(seenEnv, &env) << "the function reaches the outside world through New's Env";
  EXPECT_TRUE(seenDryRun);
  EXPECT_EQ(mock->GetExitCode(), 4);
  ASSERT_EQ(mock->GetSavedData(), &s);
  EXPECT_EQ(mock->GetSavedData()->Goal.Count, 7);
  EXPECT_EQ(logsOf(*mock->GetLogger()), std::vector<std::string>{"INFO: counted 7\n"});
}

TEST_F(MockAdapterTest, RunWithoutAFunction) {
  State s;
  sdk::New("Demo", "ConfigureExecutable", &s, env)->Run(nullptr);
  EXPECT_EQ(mock->GetExitCode(), 1);
  EXPECT_EQ(mock->GetSavedData(), &s);
  EXPECT_EQ(
      logsOf(*mock->GetLogger()),
      std::vector<std::string>{"ERROR: the argument recevied by AdapterSDK.Run should be a function: \n"
                               "\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)\n"});
}

TEST_F(MockAdapterTest, NoRecordOrAnotherRecordType) {
  EXPECT_EQ(sdk::New<State>("Demo", "ConfigureExecutable", nullptr, env), nullptr);
  fixture::Flat flat;
  EXPECT_EQ(sdk::New("Demo", "ConfigureExecutable", &flat, env), nullptr);
  EXPECT_EQ(
      logsOf(*mock->GetLogger()),
      (std::vector<std::string>{"ERROR: the load data should be a pointer value\n",
                                "ERROR: the installed mock adapter holds another state record type\n"}));
}

TEST_F(MockAdapterTest, UninstallGivesTheDefaultLoggerBack) {
  UninstallMockAdapter();
  log::Info("not captured");
  EXPECT_EQ(mock->GetLogger()->GetLogs(), std::vector<std::string>{});
  EXPECT_FALSE(sdk::defaultMockAdapter());
}

TEST(MockAdapterModel, WalksTheRecordTypeEachTime) {
  MockAdapterSDK<State> mock;
  auto [model, err] = mock.GetModel();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(model.Name, "");
  EXPECT_EQ(model.Stage, "STAGE_PLACE_HOLDER");
  EXPECT_EQ(model.Config.Require, base::List<std::string>{"target.name"});
  EXPECT_EQ(model.Config.Produce, base::List<std::string>{"target.count"});
  EXPECT_EQ(model.Model.at("target.name").Description, "The target's name");
  EXPECT_EQ(mock.GetModel().first.Config.Require.size(), 1u);  // built anew, not added to

  MockAdapterSDK<fixture::Flat> flat;
  EXPECT_EQ(flat.GetModel().second.text(), "cannot have first level resources: Name");
}

}  // namespace
}  // namespace kit::testsupport
