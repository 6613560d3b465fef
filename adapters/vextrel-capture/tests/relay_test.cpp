#include "adapters/vextrel-capture/relay.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "adapters/vextrel-capture/secret_mask.h"
#include "log/writer.h"
#include "sdk/simple_writer.h"
#include "testsupport/mock_logger.h"

// GCC 12 at -O2 and above warns falsely (-Wrestrict) on the line built in
// TwoStreamsAtOnceKeepEachStreamsOrder once its own std::string code is inlined here (a known GCC 12 bug);
// every other warning stays on.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace vextrel {
namespace {

// `text` with every form of each secret replaced by "***", as the run's mask does.
std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
  SecretMask(secrets).apply(text);
  return text;
}

using kit::log::Level;
using namespace std::string_literals;

TEST(Parse, LineGrammar) {
  struct Case {
    std::string line;
    bool parsed;  // false: the level word is not a level
    Level level;
    std::string message, extras;
  } cases[] = {
      {"[ERROR] disk full\n", true, Level::kError, "disk full", ""},
      {"[capture warning] slow\n", true, Level::kWarning, "slow", "capture"},
      {"[STATUS] 10% done\n", false, {}, "", ""},
      {"Compiling main\n", true, Level::kInfo, "Compiling main", ""},
      {"\n", true, Level::kInfo, "", ""},
      {"[ERROR] x\r\n", true, Level::kError, "x\r", ""},
      {"[ERROR]text\n", true, Level::kInfo, "[ERROR]text", ""},
      {"[ERROR] \n", true, Level::kError, "", ""},
      {"[INFO]  two blanks\n", true, Level::kInfo, " two blanks", ""},
      {"[a b c] text\n", true, Level::kInfo, "[a b c] text", ""},
      {"[ab c] text\n", false, {}, "", ""},
      {"[Info] text\n", true, Level::kInfo, "text", ""},
      {"[warn] w\n", true, Level::kWarning, "w", ""},
      {"[ \tdebug] d\n", true, Level::kDebug, "d", ""},
      {"[trace]\tt\n", true, Level::kTrace, "t", ""},
      {"[x  fatal] f\n", true, Level::kFatal, "f", "x"},
      {"[panic] p\n", true, Level::kPanic, "p", ""},
      {"[ERROR ] space before the bracket\n", true, Level::kInfo, "[ERROR ] space before the bracket", ""},
      {"[a\vb] vertical tab is no space\n", true, Level::kInfo, "[a\vb] vertical tab is no space", ""},
      {"[ERROR]\fform feed\n", true, Level::kError, "form feed", ""},
      {"[ERROR] in\nner\n", true, Level::kError, "inner", ""},
      {"[ERROR] nul\0byte \xff\xfe\n"s, true, Level::kError, "nul\0byte \xff\xfe"s, ""},
      {"x [ERROR] not at the start\n", true, Level::kInfo, "x [ERROR] not at the start", ""},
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

// The reading of the line grammar agrees with the expression itself (leftmost-first submatches, every
// byte one character) on every line of up to five pieces after the opening bracket.
TEST(Parse, AgreesWithTheExpressionOfTheLineGrammar) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  const RE2 grammar(R"(^\[([\w]*?)\s*(\w+)\]\s(.*)$)", opts);
  ASSERT_TRUE(grammar.ok());
  const std::string pieces[] = {"[", "]", "info", "Warn", "x_1", " ", "\t\r\f", "\v", "\xff\xc3\xa9", "."};
  std::vector<std::string> lines = {"["};
  for (std::size_t from = 0, depth = 0; depth < 5; ++depth) {
    const std::size_t to = lines.size();
    for (std::size_t at = from; at < to; ++at) {
      for (const std::string& p : pieces) lines.push_back(lines[at] + p);
    }
    from = to;
  }
  for (const std::string& line : lines) {
    std::string extras, level, message;
    bool matches = RE2::FullMatch(line, grammar, &extras, &level, &message);
    auto e = parse(line + "\n");
    auto known = kit::log::ParseLevel(level);
    if (matches && !known.ok()) {
      ASSERT_FALSE(e.ok()) << line;
      continue;
    }
    ASSERT_TRUE(e.ok()) << line;
    EXPECT_EQ(e->level, matches ? *known : Level::kInfo) << line;
    EXPECT_EQ(e->message, matches ? message : line) << line;
    auto field = e->fields.find("extras");
    EXPECT_EQ(field == e->fields.end() ? "" : std::get<std::string>(field->second), extras) << line;
  }
}

TEST(MaskSecrets, EveryFormOfEachSecret) {
  const std::vector<std::string> secrets = {"hunter22", "p@ss w0rd/x", "22wombat99", "*~ it's (x)!"};
  struct Case {
    std::string text, want;
  } cases[] = {
      {"pw=hunter22 again hunter22", "pw=*** again ***"},
      {"hunter22hunter22", "******"},
      // overlapping secrets: the union of both, whichever starts first
      {"x hunter22wombat99 y", "x *** y"},
      {"x hunter22wombat9 y", "x ***wombat9 y"},
      {"hunter22wombat99hunter22", "******"},
      // form encoding ("~" as %7E, "*" kept, a blank as "+") and encodeURIComponent ("!'()*" kept)
      {"q=*%7E+it%27s+%28x%29%21&r=*%7e+it%27s+%28x%29%21", "q=***&r=***"},
      {"q=*~%20it's%20(x)!", "q=***"},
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
      // percent-encoded as a path: "/" kept
      {"https://h/p%40ss%20w0rd/x/file", "https://h/***/file"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, secrets), c.want) << c.text;
}

// The forms a JSON encoder gives a secret with a quote, a backslash, a slash, "<" and characters beyond
// ASCII, and base64url.
TEST(MaskSecrets, JSONAndBase64URLForms) {
  const std::string json = "pa\"ss\\w/rd<\xc3\xbc\xf0\x9f\x94\x91>";  // pa"ss\w/rd<ü🔑>
  const std::string url = "k3y???~~~>>>";                             // base64 "...Pz8/fn5+..."
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"escaped",
       R"({"pw":"pa\"ss\\w/rd<)"
       "\xc3\xbc\xf0\x9f\x94\x91"
       R"(>"})",
       R"({"pw":"***"})"},
      {"slash escaped",
       R"({"pw":"pa\"ss\\w\/rd<)"
       "\xc3\xbc\xf0\x9f\x94\x91"
       R"(>"})",
       R"({"pw":"***"})"},
      {"\\u, lower case", R"({"pw":"pa\"ss\\w/rd<\u00fc\ud83d\udd11>"})", R"({"pw":"***"})"},
      {"\\u, upper case", R"({"pw":"pa\"ss\\w\/rd<\u00FC\uD83D\uDD11>"})", R"({"pw":"***"})"},
      {"escaped for HTML", R"({"pw":"pa\"ss\\w\/rd\u003c\u00fc\ud83d\udd11\u003e"})", R"({"pw":"***"})"},
      {"base64url", "a azN5Pz8_fn5-Pj4-IQ== b eGszeT8_P35-fj4-PiE= c eHlrM3k_Pz9-fn4-Pj4h",
       "a ***IQ== b eG***iE= c eHl***4h"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, {json, url}), c.want) << c.name;
}

// Captures the log for the relay tests.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = kit::log::replaceDefault(logger.entry());
    logger.logger()->SetMask(lineMask({"s3cret-pw", "password"}));
  }
  void TearDown() override { kit::log::replaceDefault(previous); }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (std::string l : logger.GetLogs()) out.push_back(l.substr(l.find(" [") + 1));
    return out;
  }
  kit::testsupport::MockLogger logger;
  kit::log::Entry previous;
};

TEST_F(RelayTest, FallbackLevelFollowsTheStreamAndSecretsAreMasked) {
  auto out = newLogWriter(false);
  auto err = newLogWriter(true);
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

// Control sequences (colours, erase-line, cursor moves) before and inside the level bracket hide no
// level, and no message keeps them; a sequence cut short and other escape sequences stay.
TEST_F(RelayTest, ControlSequencesAreLeftOut) {
  auto out = newLogWriter(false);
  out->Write(
      "\x1b[31m[ERROR]\x1b[0m build failed\n"
      "[\x1b[1;34mcapture\x1b[0m \x1b[33mwarning\x1b[m] slow \x1b[38;5;208mstep\x1b[0m\n"
      "\x1b[32mplain green\x1b[0m and \x1b[2K cleared\x1b[K\n"
      "\x1b[1A\x1b[?25l\x1b[10;20H\x1b[2 q[warn] moved\n"
      "\x1b]0;title\x07 kept \x1b[12\n"
      "\x1b[31m[STATUS]\x1b[0m s3cret-\x1b[1mpw\n");
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "[unknown] ERROR: build failed\n",
                        "[unknown] [capture]  WARNING: slow step\n",
                        "[unknown] INFO: plain green and  cleared\n",
                        "[unknown] WARNING: moved\n",
                        "[unknown] INFO: \x1b]0;title\x07 kept \x1b[12\n",
                        "[unknown] INFO: [STATUS] ***\n",
                    }));
}

// Both streams relayed at once, as while the tool runs; under ThreadSanitizer this shows races.
TEST_F(RelayTest, TwoStreamsAtOnceKeepEachStreamsOrder) {
  auto out = newLogWriter(false);
  auto err = newLogWriter(true);
  constexpr int kLines = 2000;
  auto feed = [](kit::log::LogWriter& w, const char* tag) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = std::string("[").append(tag).append(" info] ") + std::to_string(i) + " password\n";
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

// The lines that one write of the tool's stream completes reach the output with one write, and a line
// that comes alone is written at once: nothing is held back for later lines.
TEST(Relay, TheLinesOfOneReadGoOutInOneWrite) {
  int fds[2];  // keeps the bounds of each write
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  auto writes = [&] {
    std::vector<std::string> got;
    char buf[1 << 16];
    for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, n);
    return got;
  };
  for (bool bare : {true, false}) {
    std::shared_ptr<kit::log::Hook> hook =
        kit::log::newWriter(Level::kInfo, false, std::make_shared<kit::base::FdWriter>(fds[0]), false);
    if (bare) hook = std::make_shared<kit::sdk::simpleWriter>(std::make_shared<kit::base::FdWriter>(fds[0]));
    kit::log::Entry previous = kit::log::Default();
    kit::log::Init("Vextrel Capture", {hook});
    kit::log::getOriginalLogger()->SetMask(lineMask({"s3cret-pw"}));
    auto out = newLogWriter(false);
    out->Write("[ERROR] one\n[STATUS] two\nthree s3cret-pw\n[capture debug] four\nfi");
    auto first = writes();
    out->Write("ve\n");
    auto second = writes();
    kit::log::replaceDefault(previous);

    ASSERT_EQ(first.size(), 1u) << bare;
    ASSERT_EQ(second.size(), 1u) << bare;
    if (bare) {
      EXPECT_EQ(first[0], "one\n[STATUS] two\nthree ***\nfour\n");
      EXPECT_EQ(second[0], "five\n");
    } else {
      std::vector<std::string> lines;
      std::stringstream in(first[0]);
      for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(" [")));
      EXPECT_EQ(lines, (std::vector<std::string>{" [Vextrel Capture] ERROR: one",
                                                 " [Vextrel Capture] INFO: [STATUS] two",
                                                 " [Vextrel Capture] INFO: three ***"}));
      EXPECT_EQ(second[0].substr(second[0].find(" [")), " [Vextrel Capture] INFO: five\n");
    }
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vextrel
