// quillmark against a GitHub that fails: the connection refused or dropped, answers cut short, HTML
// instead of JSON, server errors, GraphQL errors only. Each ends the run with exit code 1 and one error
// line; and in every log mode no secret of the state file shows, whatever failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

// Secrets that other stages keep in the same state file.
constexpr const char* kConnectPassword = "pw-SECRET-1a2b3c";
constexpr const char* kAccessToken = "tok-SECRET-9f8e7d";

// A loopback port on which nothing listens: bound once to learn a free one, then closed.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct Fault {
  const char* name;
  const char* method;  // empty: no failure rule, the API URL points at a closed port
  const char* path;
  const char* kind;
  int status;
  int count;
  std::string line;  // the output of a bare run; BASE stands for the API URL, N for a number
};

const std::string kGet = "Get Pull Request '7' of 'octo/app' error: ";

// A dropped connection is sent again once by libcurl when it was a reused one (all but the run's first
// request), so those rules drop two requests.
const Fault kFaults[] = {
    {"connection refused", "", "", "", 0, 0,
     kGet + "Get \"BASE/repos/octo/app/pulls/7\": Failed to connect to 127.0.0.1 port N after N ms: Couldn't "
            "connect to server\n"},
    {"first request dropped", "GET", "/pulls/7$", "drop", 0, 1,
     kGet + "Get \"BASE/repos/octo/app/pulls/7\": Empty reply from server\n"},
    {"request on a reused connection dropped", "POST", "graphql$", "drop", 0, 2,
     "GraphQL Query Review Comments - Post \"BASE/graphql\": Empty reply from server\n"},
    {"JSON cut short", "GET", "/pulls/7$", "truncated", 0, 1,
     kGet +
         "Get the details of a pull request - error decoding data for response: json: parse error at line N, "
         "column N: syntax error while parsing value - invalid string: missing closing quote\n"},
    {"HTML instead of JSON", "GET", "/pulls/7$", "html", 200, 1,
     kGet + "Get the details of a pull request - error decoding data for response: Decoder not found for "
            "response content type text/html\n"},
    {"500", "GET", "/pulls/7$", "status", 500, 1,
     kGet + "Server Error: Received unexpected response status code '500 Internal Server Error' from Github "
            "API\n"},
    {"502 as an HTML page", "POST", "graphql$", "html", 502, 1,
     "GraphQL Query Review Comments - Received unexpected response status code '502 Bad Gateway' from Github "
     "API\n"},
    {"503", "GET", "/issues/7/comments$", "status", 503, 1,
     "List the issue comments of a pull request or issue - Service Unavailable: Received unexpected response "
     "status code '503 Service Unavailable' from Github API\n"},
    {"GraphQL errors only", "POST", "graphql$", "graphql_errors", 0, 1,
     "GraphQL Query Review Comments - GitHub answered with errors: Something went wrong while executing your "
     "query. Please include `0000:1111:2222` when reporting this issue. (INTERNAL)\n"},
};

class FaultsTest : public QuillmarkTest {
 protected:
  // The state for `f`, holding every secret the shared state file has, with `f` set up.
  json prepare(const Fault& f) {
    sim_->ClearFailures();
    json s = state(json::array({stringIssue("A", "src/a.c", 3, "x"), tableIssue("T", {"P"}, {{"a"}})}));
    s["vextrel"]["connect"]["user"]["password"] = kConnectPassword;
    s["kestrum"]["accessToken"] = kAccessToken;
    base_ = sim_->BaseUrl();
    if (*f.method == '\0') {
      base_ = "http://127.0.0.1:" + std::to_string(closedPort());
      s["github"]["api"]["url"] = base_;
    } else {
      addFailure(f.method, f.path, f.kind, f.status, std::nullopt, 0, f.count);
    }
    return s;
  }

  // `out` with the API URL as BASE and the numbers of "port", "after", "line" and "column" as N.
  std::string normalise(std::string out) const {
    RE2::GlobalReplace(&out, RE2::QuoteMeta(base_), "BASE");
    RE2::GlobalReplace(&out, R"(\b(port|after|line|column) \d+)", R"(\1 N)");
    return out;
  }

  std::string base_;
};

TEST_F(FaultsTest, EachEndsTheRunWithOneErrorLine) {
  for (const Fault& f : kFaults) {
    auto r = run(prepare(f));
    EXPECT_EQ(r.exitCode, 1) << f.name;
    EXPECT_EQ(normalise(r.out), f.line) << f.name;
    EXPECT_EQ(r.err, "") << f.name;
  }
  EXPECT_TRUE(threads().empty());
  EXPECT_TRUE(comments().empty());
}

// Every log mode, every fault above and a state file that does not read: neither the GitHub token nor
// the other stages' secrets ever show, in a log line or in the error text of a failed request.
TEST_F(FaultsTest, SecretsNeverShown) {
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-debug"}, {"-new-log", "-debug"}, {"-new-log", "-json-log", "-debug"}};
  auto expectNoSecret = [](const kit::testing::ProcessResult& r, const std::string& what) {
    EXPECT_EQ(r.exitCode, 1) << what;
    for (const char* secret : {kToken, kConnectPassword, kAccessToken}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << what << "\n" << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << what << "\n" << r.err;
    }
  };
  for (const auto& mode : modes) {
    const std::string options = ::testing::PrintToString(mode);
    for (const Fault& f : kFaults) expectNoSecret(run(prepare(f), mode), f.name + (" " + options));
    // A line break right after a secret: the reader's error stops short of the text it read.
    for (const char* secret : {kToken, kConnectPassword, kAccessToken}) {
      std::string broken = prepare(kFaults[1]).dump();
      broken.insert(broken.find(secret) + std::strlen(secret), "\n");
      expectNoSecret(runText(broken, mode),
                     std::string("state that does not read after ") + secret + " " + options);
    }
  }
}

}  // namespace
