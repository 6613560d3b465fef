// Error codes: made with the error, kept by wrapping unless a new one is given; and a Result that cannot
// pass for a success when it is made from no error.
#include "base/error.h"

#include <gtest/gtest.h>

namespace kit::base {
namespace {

TEST(ErrorCodes, MadeKeptAndReplaced) {
  // The rows below wrap this one value, and the last check needs it too: is() compares nodes, not
  // codes or texts, so an equal error made afresh would not match.
  const Error cause = Error::New(ErrorCode::kNotFound, "open /x: no such file or directory");
  static const struct {
    const char* name;
    Error err;
    ErrorCode want;
    std::string text;
  } kCases[] = {
      {"no error", Error(), ErrorCode::kOk, ""},
      {"made with its code", cause, ErrorCode::kNotFound, "open /x: no such file or directory"},
      {"formatted", Errorf(ErrorCode::kInvalid, "bad {}", 7), ErrorCode::kInvalid, "bad 7"},
      {"the code of no error is no error's", Error::New(ErrorCode::kOk, "x"), ErrorCode::kInternal, "x"},
      {"wrapped keeps the cause's", Error::Wrap("load", cause), ErrorCode::kNotFound,
       "load: open /x: no such file or directory"},
      {"wrapped with a code of its own", Error::Wrap(ErrorCode::kIO, "load", cause), ErrorCode::kIO,
       "load: open /x: no such file or directory"},
      {"a text of its own keeps the cause's", Error::WithCause("gone", cause), ErrorCode::kNotFound, "gone"},
      {"a text and a code of its own", Error::WithCause(ErrorCode::kPermission, "refused", cause),
       ErrorCode::kPermission, "refused"},
      {"a cause that holds no error", Error::WithCause("alone", Error()), ErrorCode::kUnknown, "alone"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.err.code(), c.want) << c.name;
    // Ties ok(), which tests for a missing node, to code(), which reads the node: New(kOk, "x")
    // has a node, so it must come out as kInternal and not ok.
    EXPECT_EQ(c.err.ok(), c.want == ErrorCode::kOk) << c.name;
    EXPECT_EQ(c.err.text(), c.text) << c.name;
  }
  // The outer node holds kIO and its cause kNotFound; is() finds the match on its second step down
  // the chain.
  EXPECT_TRUE(Error::Wrap(ErrorCode::kIO, "load", cause).is(cause)) << "a new code keeps the cause itself";
}

TEST(Result, FromAValueOrAnError) {
  Result<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  // Converts through the Error constructor, leaving the optional empty, so only error() may be
  // read from here on.
  Result<int> failed = Error::New(ErrorCode::kDecode, "bad");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), ErrorCode::kDecode);
}

TEST(Result, MadeFromNoErrorIsAnInternalError) {
  // Result::ok() looks at the error alone, so storing this empty Error unchanged would report
  // success with no value behind it.
  Result<std::string> r = Error();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::kInternal);
  EXPECT_EQ(r.error().text(), kResultWithoutError);
}

}  // namespace
}  // namespace kit::base
