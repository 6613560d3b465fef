// Whole writes to shared outputs.
#include "base/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/output_capture.h"

namespace kit::os {
namespace {

using kit::testing::TempFd;

TEST(WriteOutput, PartsInOrder) {
  TempFd out;
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back(i % 3 ? std::to_string(i) + "," : "");  // empty parts too
  texts.push_back(std::string(1 << 20, 'x'));
  std::vector<std::string_view> parts(texts.begin(), texts.end());
  EXPECT_FALSE(writeOutput(out.fd(), parts));
  std::string want;
  for (const std::string& t : texts) want += t;
  EXPECT_TRUE(out.contents() == want);
  EXPECT_EQ(writeOutput(-1, parts).text(), "write fd -1: bad file descriptor");
}

}  // namespace
}  // namespace kit::os
