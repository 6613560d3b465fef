#include "adapters/vextrel-capture/relay.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/vextrel-capture/secret_mask.h"
#include "log/mock_logger.h"

namespace vextrel {
namespace {

using kit::log::Level;
using namespace std::string_literals;

TEST(Parse, LineGrammar) {
  struct Case {
    std::string line;
    bool parsed;  // false: the level word is not a level
    Level level;
    std::string message, extras;
  } cases[] = {
      {"[ERROR] disk full\n", true, Level::Error, "disk full", ""},
      {"[capture warning] slow\n", true, Level::Warning, "slow", "capture"},
      {"[STATUS] 10% done\n", false, {}, "", ""},
      {"Compiling main\n", true, Level::Info, "Compiling main", ""},
      {"\n", true, Level::Info, "", ""},
      {"[ERROR] x\r\n", true, Level::Error, "x\r", ""},
      {"[ERROR]text\n", true, Level::Info, "[ERROR]text", ""},
      {"[ERROR] \n", true, Level::Error, "", ""},
      {"[INFO]  two blanks\n", true, Level::Info, " two blanks", ""},
      {"[a b c] text\n", true, Level::Info, "[a b c] text", ""},
      {"[ab c] text\n", false, {}, "", ""},
      {"[Info] text\n", true, Level::Info, "text", ""},
      {"[warn] w\n", true, Level::Warning, "w", ""},
      {"[ \tdebug] d\n", true, Level::Debug, "d", ""},
      {"[trace]\tt\n", true, Level::Trace, "t", ""},
      {"[x  fatal] f\n", true, Level::Fatal, "f", "x"},
      {"[panic] p\n", true, Level::Panic, "p", ""},
      {"[ERROR ] space before the bracket\n", true, Level::Info, "[ERROR ] space before the bracket", ""},
      {"[a\vb] vertical tab is no space\n", true, Level::Info, "[a\vb] vertical tab is no space", ""},
      {"[ERROR]\fform feed\n", true, Level::Error, "form feed", ""},
      {"[ERROR] in\nner\n", true, Level::Error, "inner", ""},
      {"[ERROR] nul\0byte \xff\xfe\n"s, true, Level::Error, "nul\0byte \xff\xfe"s, ""},
      {"x [ERROR] not at the start\n", true, Level::Info, "x [ERROR] not at the start", ""},
  };
  for (const Case& c : cases) {
    auto e = parse(c.line);
    ASSERT_EQ(e.ok(), c.parsed) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(e->level, c.level) << c.line;
    EXPECT_EQ(e->message, c.message) << c.line;
    EXPECT_EQ(std::get<bool>(e->fields.at("external_parsed")), true) << c.line;
    auto extras = e->fields.find("extras");
    EXPECT_EQ(extras == e->fields.end() ? "" : std::get<std::string>(extras->second), c.extras) << c.line;
  }
}

TEST(MaskSecrets, EveryFormOfEachSecret) {
  const std::vector<std::string> secrets = {"hunter22", "p@ss w0rd/x"};
  struct Case {
    std::string text, want;
  } cases[] = {
      {"pw=hunter22 again hunter22", "pw=*** again ***"},
      {"hunter22hunter22", "******"},
      {"nothing to hide", "nothing to hide"},
      {"https://u:p%40ss%20w0rd%2Fx@host and p%40ss%20w0rd%2fx", "https://u:***@host and ***"},
      {"user=u&password=p%40ss+w0rd%2Fx&x=p%40ss+w0rd%2fx", "user=u&password=***&x=***"},
      // base64 of the secret and "!" after it, and of "u", "us" and "user:" before it: the characters
      // that also hold bits of the bytes around the secret stay.
      {"cEBzcyB3MHJkL3gh", "***gh"},
      {"dXBAc3MgdzByZC94IQ==", "dX***IQ=="},
      {"dXNwQHNzIHcwcmQveCE=", "dXN***CE="},
      {"Authorization: Basic dXNlcjpwQHNzIHcwcmQveCE=", "Authorization: Basic dXNlcjp***CE="},
      {"aHVudGVyMjI=", "***I="},
      {"p%40ss w0rd/ is not the secret", "p%40ss w0rd/ is not the secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, secrets), c.want) << c.text;
}

// Captures the log for the relay tests.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = kit::log::replaceDefault(logger.entry()); }
  void TearDown() override { kit::log::replaceDefault(previous); }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (std::string l : logger.GetLogs()) out.push_back(l.substr(l.find(" [") + 1));
    return out;
  }
  kit::log::MockLogger logger;
  kit::log::Entry previous;
};

TEST_F(RelayTest, FallbackLevelFollowsTheStreamAndSecretsAreMasked) {
  auto out = newLogWriter(false, {"s3cret-pw"});
  auto err = newLogWriter(true, {"s3cret-pw"});
  out->Write("[STATUS] 10% done\n[capture warning] pw s3cret-pw\n[s3cret-pw info] first word\n");
  err->Write("[STATUS] 10% done\r\n[STATUS] s3cret-pw\nplain s3cret-pw");
  err->Flush();
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "[unknown] INFO: [STATUS] 10% done\n",
                        "[unknown] [capture]  WARNING: pw ***\n",
                        "[unknown] INFO: [*** info] first word\n",
                        "[unknown] ERROR: [STATUS] 10% done\r\n",
                        "[unknown] ERROR: [STATUS] ***\n",
                        "[unknown] INFO: plain ***\n",
                    }));
}

// Both streams relayed at once, as while the tool runs; under ThreadSanitizer this shows races.
TEST_F(RelayTest, TwoStreamsAtOnceKeepEachStreamsOrder) {
  auto out = newLogWriter(false, {"password"});
  auto err = newLogWriter(true, {"password"});
  constexpr int kLines = 2000;
  auto feed = [](kit::log::LogWriter& w, const char* tag) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "[" + std::string(tag) + " info] " + std::to_string(i) + " password\n";
      // In two pieces, so that lines are also assembled across writes.
      w.Write(line.substr(0, 5));
      w.Write(line.substr(5));
    }
  };
  std::thread a(feed, std::ref(*out), "out"), b(feed, std::ref(*err), "err");
  a.join();
  b.join();

  int next[2] = {0, 0};
  for (const std::string& l : logs()) {
    int stream = l.find("[out]") != std::string::npos ? 0 : 1;
    std::string want = std::to_string(next[stream]++) + " ***\n";
    ASSERT_EQ(l.substr(l.size() - want.size()), want) << l;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
}  // namespace vextrel
