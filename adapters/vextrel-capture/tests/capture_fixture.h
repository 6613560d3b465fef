// Test fixture for the capture program's unit tests: a fake outside world (testsupport's FakeEnv) that
// watches the cancel signals as the program does, the flags of a run, and the log captured with a
// MockLogger that is put back after each test. Used by the workflow and driver tests, each of which owns
// its fixture and uses it from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/vextrel-capture/workflows.h"
#include "testsupport/fake_env.h"
#include "testsupport/mock_logger.h"

namespace vextrel::testing {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLogger = kit::log::replaceDefault(logger.entry());
    ASSERT_TRUE(env.watchCancelSignals().ok());
  }

  void TearDown() override { kit::log::replaceDefault(previousLogger); }

  // The captured log lines without their time: "[unknown] INFO: text" (line end dropped).
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (std::string l : logger.GetLogs()) {
      l = l.substr(l.find(" [") + 1);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    return out;
  }

  // Makes the operation `op` on `what` fail with `err` (kit::testsupport::FakeEnv::before).
  void failOn(std::string op, std::string what, kit::base::Error err) {
    env.before = [=](std::string_view o, const std::string& w) {
      return o == op && w == what ? err : kit::base::Error();
    };
  }

  kit::testsupport::FakeEnv env;
  RunState run;
  kit::testsupport::MockLogger logger;
  kit::log::Entry previousLogger;
};

}  // namespace vextrel::testing
