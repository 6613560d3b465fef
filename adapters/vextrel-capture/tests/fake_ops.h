// Test fixture for the capture program's unit tests: a CaptureOps whose environment, temp-dir and file
// operations are recording fakes (the others stay real until a test replaces them), and the log captured
// with a MockLogger that is put back after each test. Used by the workflow and driver tests, each of
// which owns its fixture and uses it from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "adapters/vextrel-capture/capture.h"
#include "testsupport/mock_logger.h"

namespace vextrel::testing {

class FakeOps : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLogger = kit::log::replaceDefault(logger.entry());
    ops.setEnv = [this](const std::string& k, const std::string& v) -> kit::base::Error {
      if (k == failSetEnv)
        return kit::base::Error::New(kit::base::ErrorCode::kPermission, "setenv " + k + ": refused");
      env[k] = v;
      envOrder.push_back(k);
      return {};
    };
    ops.getEnv = [this](const std::string& k) { return env.count(k) ? env[k] : ""; };
    ops.unsetEnv = [this](const std::string& k) -> kit::base::Error {
      if (k == failUnsetEnv)
        return kit::base::Error::New(kit::base::ErrorCode::kPermission, "unsetenv " + k + ": refused");
      env.erase(k);
      unset.push_back(k);
      return {};
    };
    ops.remove = [this](const std::string& p) -> kit::base::Error {
      removed.push_back(p);
      if (p == failRemove)
        return kit::base::Error::New(kit::base::ErrorCode::kPermission,
                                     "remove " + p + ": permission denied");
      files.erase(p);  // one already gone counts as removed
      return {};
    };
    ops.mkdirTemp = [this](const std::string& dir,
                           const std::string& prefix) -> kit::base::Result<std::string> {
      if (failMkdirTemp == static_cast<int>(tempDirs.size()))
        return kit::base::Error::New(kit::base::ErrorCode::kIO, "mkdirtemp: no space left");
      tempDirs.push_back((dir.empty() ? "/tmp/" : dir + "/") + prefix + "R" +
                         std::to_string(tempDirs.size()));
      return tempDirs.back();
    };
    ops.writeFile = [this](const std::string& p, std::string_view data, mode_t perm) -> kit::base::Error {
      if (failWriteFile)
        return kit::base::Error::New(kit::base::ErrorCode::kPermission,
                                     "open " + p + ": read-only file system");
      files[p] = {std::string(data), perm};
      return {};
    };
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

  struct File {
    std::string data;
    mode_t perm;
  };

  CaptureOps ops;
  kit::testsupport::MockLogger logger;
  kit::log::Entry previousLogger;
  std::map<std::string, std::string> env;
  std::vector<std::string> envOrder, unset, removed, tempDirs;
  std::map<std::string, File> files;
  std::string failSetEnv, failUnsetEnv, failRemove;
  int failMkdirTemp = -1;  // the index of the mkdirTemp call that fails
  bool failWriteFile = false;
};

}  // namespace vextrel::testing
