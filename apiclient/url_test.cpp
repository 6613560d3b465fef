// Path cleaning, query parsing and form encoding, and Content-Type parsing: the rules under the request
// form and the choice of decoder.
#include "apiclient/url.h"

#include <gtest/gtest.h>

#include "apiclient/media_type.h"

namespace kit::apiclient {
namespace {

TEST(URL, JoinPath) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"", "", "/"},
      {"/", "/x", "/x"},
      {"/api", "", "/api"},
      {"/api/", "x/", "/api/x"},
      {"/api", "//x///y/", "/api/x/y"},
      {"/api", "./x/./y/..", "/api/x"},
      {"/api/v3", "../graphql", "/api/graphql"},
      {"/api/v3", "../../../..", "/"},
      {"/repos", "%2E%2E/a%2Fb", "/repos/%2E%2E/a%2Fb"},
      {"/a/../b", "c", "/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(URL, ReferenceParts) {
  struct Case {
    const char* raw;
    const char* wantScheme;
    const char* wantHost;
    const char* wantPath;
    const char* wantQuery;
  } cases[] = {
      {"/repos/o/r?per_page=100#frag", "", "", "/repos/o/r", "per_page=100"},
      {"/a%2Fb%20c?x=%zz", "", "", "/a%2Fb%20c", "x=%zz"},
      {"https://other.example:8443/x?q", "https", "other.example:8443", "/x", "q"},
      {"//other.example/x", "", "other.example", "/x", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseReference(c.raw);
    ASSERT_TRUE(u.ok()) << c.raw << ": " << u.error().text();
    EXPECT_EQ(u->Scheme, c.wantScheme) << c.raw;
    EXPECT_EQ(u->Host, c.wantHost) << c.raw;
    EXPECT_EQ(u->Path, c.wantPath) << c.raw;
    EXPECT_EQ(u->RawQuery, c.wantQuery) << c.raw;
  }
  auto u = ParseURL("https://me:s3cret@api.example/v3");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "https://me:s3cret@api.example/v3");
  u->Path = "/a b/\xc3\xa9/%2F";
  EXPECT_EQ(u->String(), "https://me:s3cret@api.example/a%20b/%C3%A9/%2F");
}

TEST(URL, QueryAndForm) {
  struct Case {
    const char* raw;
    const char* want;  // after parsing and encoding again
  } cases[] = {
      {"b=2&a=1&b=1", "a=1&b=2&b=1"},
      {"q=a+b%26c&e=&flag", "e=&flag=&q=a+b%26c"},
      {"bad=%zz&ok=1&semi=1;2&&", "ok=1"},
      {"k%C3%A9y=%E2%82%AC~-._*", "k%C3%A9y=%E2%82%AC~-._%2A"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeForm(ParseQuery(c.raw)), c.want) << c.raw;
}

TEST(MediaType, Parse) {
  struct Case {
    const char* value;
    const char* want;  // the media type, or the error text
    bool ok;
  } cases[] = {
      {"application/json", "application/json", true},
      {" Application/JSON ; charset=UTF-8", "application/json", true},
      {"text/plain; charset=\"utf-8\"; format=flowed;", "text/plain", true},
      {"text", "text", true},
      {"", "mime: no media type", false},
      {"; charset=utf-8", "mime: no media type", false},
      {"text plain", "mime: expected slash after first token", false},
      {"text/", "mime: expected token after slash", false},
      {"text/plain x", "mime: unexpected content after media subtype", false},
      {"text/plain; charset", "mime: invalid media parameter", false},
      {"text/plain; a=1; A=2", "mime: duplicate parameter name", false},
  };
  for (const auto& c : cases) {
    auto got = ParseMediaType(c.value);
    EXPECT_EQ(got.ok(), c.ok) << c.value;
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want) << c.value;
  }
}

}  // namespace
}  // namespace kit::apiclient
