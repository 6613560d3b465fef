// The default logger before Init: console lines, info and above, on standard output, name "default".
#include <gtest/gtest.h>
#include <unistd.h>

#include "log/log.h"
#include "testsupport/output_capture.h"

namespace kit::log {
namespace {

// Read while the program starts, before main runs.
const std::string kNameBeforeMain = std::get<std::string>(Default().fields.at("logger"));

TEST(StartUp, ReadyBeforeMain) {
  EXPECT_EQ(kNameBeforeMain, "default");
  EXPECT_EQ(getOriginalLogger(), Default().logger);
  EXPECT_EQ(getOriginalLogger()->threshold(), Level::kInfo);
}

TEST(StartUp, InfoAndAboveOnStandardOutput) {
  kit::testsupport::Redirect out(STDOUT_FILENO);
  Debugf("hidden {}", 1);
  Default().Log(Level::kTrace, "hidden");
  Infof("shown {}", 2);
  Info("run", 1, 2, "together");
  WithField("extras", std::string("x")).Infof("with extras");
  std::string got = out.take();

  std::vector<std::string> tails;
  for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = got.substr(at, nl + 1 - at);
    // "YYYY-MM-DD HH:MM:SS.ffff ZONE [default] ..."
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[4], '-') << line;
    EXPECT_EQ(line[19], '.') << line;
    tails.push_back(line.substr(line.find(" [") + 1));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"[default] INFO: shown 2\n", "[default] INFO: run1 2together\n",
                                             "[default] [x]  INFO: with extras\n"}));
}

}  // namespace
}  // namespace kit::log
