// The state file a program saves when a run changed nothing, for the black-box tests that hold a run's
// state file against it. Header only; checks its decode with GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace kit::testsupport {

// The state file as a program saves the record of type `R` it loaded from `text`: the record's own keys
// alone, in its order and layout, with the values it leaves out left out.
template <typename R>
std::string savedUnchanged(const std::string& text) {
  R record;
  EXPECT_TRUE(base::DecodeJSON(text, record).ok()) << text;
  auto saved = base::EncodeJSON(record, true);
  EXPECT_TRUE(saved.ok());
  return saved.ok() ? *saved + "\n" : "";
}

}  // namespace kit::testsupport
