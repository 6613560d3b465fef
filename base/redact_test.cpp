// Hiding the user information of URLs in texts.
#include "base/redact.h"

#include <gtest/gtest.h>

namespace kit::base {
namespace {

TEST(HideUserInfo, Texts) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"no url here", "no url here"},
      {"https://host/path", "https://host/path"},
      {"https://user:secret@host/", "https://***@host/"},
      {"https://token@host", "https://***@host"},
      {"parse \"https://u:p@ss@host:8080/x?a=b@c\": bad port",
       "parse \"https://***@host:8080/x?a=b@c\": bad port"},
      {"https://host/a@b", "https://host/a@b"},        // an @ in the path is not user information
      {"https://host?q=a@b", "https://host?q=a@b"},    // nor in the query
      {"mail me@example.com", "mail me@example.com"},  // not a URL
      {"a https://x:y@h1/ and http://z@h2", "a https://***@h1/ and http://***@h2"},
      {"git+ssh://git:pw@host/repo", "git+ssh://***@host/repo"},
      {"https://u:p@host\nnext line @here", "https://***@host\nnext line @here"},
      {"://user@host", "://user@host"},   // no scheme
      {"tcp://@host", "tcp://***@host"},  // empty user information
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HideUserInfo(c.in), c.want) << "input: " << c.in;
  }
}

TEST(WithoutUserInfo, URLs) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"https://host/path", "https://host/path"},
      {"https://ci:secret@connect.example/x?a=b@c", "https://connect.example/x?a=b@c"},
      {"https://u:p@ss@host:8080", "https://host:8080"},  // the last @ before the path ends it
      {"https://host/a@b", "https://host/a@b"},
      {"tcp://@host", "tcp://host"},
      {"no url", "no url"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace kit::base
