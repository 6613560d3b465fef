// Header fields: canonical names, case-insensitive lookups, several values under one name.
#include "apiclient/http.h"

#include <gtest/gtest.h>

namespace kit::apiclient {
namespace {

// Checks the header functions and the mapping from status to error code, partly from tables of
// input and expected result. EXPECT_EQ records a failure and goes on, so one bad row does not hide
// the others, and the streamed name or status tells which row it was.
TEST(Header, CanonicalNames) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"X-GITHUB-API-VERSION", "X-Github-Api-Version"},
      {"accept", "Accept"},
      {"x-1a", "X-1a"},
      {"bad name", "bad name"},  // not a valid name: kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.name), c.want) << c.name;
}

TEST(Header, AddSetGet) {
  Header h;
  h.Add("accept", "a");
  h.Add("ACCEPT", "b");
  h.Set("content-type", "x");
  h.Set("Content-TYPE", "y");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.Get("accept"), "a");
  EXPECT_EQ(h.Values("content-type"), std::vector<std::string>{"y"});
  EXPECT_EQ(h.Get("missing"), "");
  // Four writes under differently cased names leave two keys, and looking up "missing" has added
  // none.
  EXPECT_EQ(h.Fields().size(), 2u);
}

// Covers the single codes, both ends of the 5xx range, general 4xx codes, and statuses below 400,
// which fall through to kUnknown.
TEST(StatusErrorCode, ByStatus) {
  using enum base::ErrorCode;
  static const struct {
    int status;
    base::ErrorCode want;
  } kCases[] = {
      {401, kAuthentication}, {403, kPermission},  {404, kNotFound}, {429, kRateLimited}, {500, kUnavailable},
      {503, kUnavailable},    {599, kUnavailable}, {400, kInvalid},  {407, kInvalid},     {410, kInvalid},
      {422, kInvalid},        {304, kUnknown},     {200, kUnknown},
  };
  for (const auto& c : kCases) EXPECT_EQ(StatusErrorCode(c.status), c.want) << c.status;
}

}  // namespace
}  // namespace kit::apiclient
