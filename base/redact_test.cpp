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

// A configured URL that does not parse is named by its scheme and host alone: whatever its user
// information holds, none of it shows.
TEST(SchemeAndHost, ValuesThatDoNotParse) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"https://ci:pw/SECRET@host.example/api", "https://host.example"},
      {"https://ci:pw#SECRET@host.example:8443", "https://host.example"},
      {"https://ci:pw SECRET@host.example", "https://host.example"},
      {"HTTPS://ci:p@SECRET@host.example/", "https://host.example"},  // the last "@"
      {"https:\\\\ci:SECRET@host.example\\api", "https://host.example"},
      {"socks5h://u:SECRET/x@[fd00::1]:1080", "socks5h://[fd00::1]"},
      {"proxy.example:3128", "proxy.example"},
      {"ci:SECRET/x@proxy.example:3128", "proxy.example"},
      {"https://ci:SECRET", "https://ci"},  // no "@": host and port
      {"https://ghp_SECRET!x", ""},         // nothing that looks like a host
      {"http://user:SECRET@[::1", ""},
      {"no scheme at all", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SchemeAndHost(c.in), c.want) << "input: " << c.in;
  }
  EXPECT_EQ(UnparsedURLText("https://a:b/c@h.example"), "https://h.example (scheme and host only)");
  EXPECT_EQ(UnparsedURLText("[::1"), "(a value that does not parse as a URL)");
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
