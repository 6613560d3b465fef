// quillmark against a GitHub that fails: answers cut short, HTML instead of JSON, server errors, each of
// which ends the run with exit code 1 and one error line; hiccups of reads (the connection refused or
// dropped, 502, 503, 504, GraphQL's INTERNAL), which are tried again; and in every log mode no secret of
// the state file shows, whatever failed.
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

// Faults that end the run at the first answer: what GitHub answered cannot be read, or is a failure
// that another try would not mend.
const Fault kFaults[] = {
    {"JSON cut short", "GET", "/pulls/7$", "truncated", 0, 1,
     kGet +
         "Get the details of a pull request - error decoding data for response: json: parse error at line N, "
         "column N: syntax error while parsing value - invalid string: missing closing quote (GET "
         "/repos/octo/app/pulls/7)\n"},
    {"HTML instead of JSON", "GET", "/pulls/7$", "html", 200, 1,
     kGet + "Get the details of a pull request - error decoding data for response: Decoder not found for "
            "response content type text/html (GET /repos/octo/app/pulls/7)\n"},
    {"500", "GET", "/pulls/7$", "status", 500, 1,
     kGet + "Get the details of a pull request - Server Error: Received unexpected response status code '500 "
            "Internal Server Error' from Github API (GET /repos/octo/app/pulls/7)\n"},
};

// A read that keeps meeting a hiccup (here a refused connection: nothing listens) is tried three times,
// 1 s and 3 s apart in the program itself, and then ends the run.
const Fault kRefused = {"connection refused",
                        "",
                        "",
                        "",
                        0,
                        0,
                        kGet + "Get the details of a pull request - " +
                            "Get \"BASE/repos/octo/app/pulls/7\": Failed to connect to 127.0.0.1 port N "
                            "after N ms: Couldn't connect to server (check github.api.url)\n"};

class FaultsTest : public QuillmarkTest {
 protected:
  // The state for `f`, holding every secret the shared state file has, with `f` set up.
  json prepare(const Fault& f, json issues = json::array({stringIssue("A", "src/a.c", 3, "x"),
                                                          tableIssue("T", {"P"}, {{"a"}})})) {
    sim->ClearFailures();
    json s = state(std::move(issues));
    s["vextrel"]["connect"]["user"]["password"] = kConnectPassword;
    s["kestrum"]["accessToken"] = kAccessToken;
    base = sim->BaseUrl();
    if (*f.method == '\0') {
      base = "http://127.0.0.1:" + std::to_string(closedPort());
      s["github"]["api"]["url"] = base;
    } else {
      addFailure(f.method, f.path, f.kind, f.status, std::nullopt, 0, f.count);
    }
    return s;
  }

  // `out` with the API URL as BASE and the numbers of "port", "after", "line" and "column" as N.
  std::string normalise(std::string out) const {
    RE2::GlobalReplace(&out, RE2::QuoteMeta(base), "BASE");
    RE2::GlobalReplace(&out, R"(\b(port|after|line|column) \d+)", R"(\1 N)");
    return out;
  }

  // The retry lines on standard error of a read tried again `tries` times, at the runs' pace, their times
  // as T.
  std::string retried(std::size_t tries) const {
    std::string out;
    for (const auto& w : retryWaits(tries))
      out += "T Request to Github API service failed\nT Retrying request in " + w + "\n";
    return out;
  }

  std::string base;
};

// Every secret of the shared state file, none of which may ever show.
const char* const kSecrets[] = {kToken, kConnectPassword, kAccessToken};

void expectNoSecret(const kit::testsupport::ProcessResult& r, const std::string& what) {
  for (const char* secret : kSecrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << what << "\n" << r.err;
  }
}

// The retry lines on standard error, their times as T.
std::string retryLines(std::string err) {
  RE2::GlobalReplace(&err, R"((?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )", "T ");
  return err;
}

TEST_F(FaultsTest, EachEndsTheRunWithOneErrorLine) {
  for (const Fault& f : kFaults) {
    auto r = run(prepare(f));
    EXPECT_EQ(r.exitCode, 1) << f.name;
    EXPECT_EQ(normalise(r.out), f.line) << f.name;
    EXPECT_EQ(r.err, "") << f.name;
  }
  // The program itself: its reads wait GitHub's 1 s and 3 s.
  atGitHubsPace();
  auto r = run(prepare(kRefused));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(normalise(r.out), kRefused.line);
  EXPECT_EQ(retryLines(r.err),
            "T Request to Github API service failed\nT Retrying request in 1s\n"
            "T Request to Github API service failed\nT Retrying request in 3s\n");
  expectNoSecret(r, kRefused.name);
  EXPECT_TRUE(threads().empty());
  EXPECT_TRUE(comments().empty());
}

// A read that meets a hiccup once (a 502, 503 or 504, a dropped connection, GraphQL's INTERNAL) is tried
// again after the first wait and the run goes on as if nothing had happened; twice, after the first and
// then the second.
TEST_F(FaultsTest, ReadsSurviveAHiccup) {
  struct Hiccup {
    const char* name;
    const char* method;
    const char* path;
    const char* kind;
    int status;
    int count;
    std::string retries;
  } hiccups[] = {
      {"the first request dropped", "GET", "/pulls/7$", "drop", 0, 1, retried(1)},
      // libcurl sends a request once more by itself when a reused connection turns out dead.
      {"a read on a reused connection dropped", "POST", "graphql$", "drop", 0, 2, retried(1)},
      {"a 502 page", "POST", "graphql$", "html", 502, 1, retried(1)},
      {"503", "GET", "/issues/7/comments$", "status", 503, 1, retried(1)},
      {"504", "GET", "/pulls/7/files$", "status", 504, 1, retried(1)},
      {"GraphQL's INTERNAL", "POST", "graphql$", "graphql_errors", 0, 1, retried(1)},
      {"two 503s", "GET", "/pulls/7$", "status", 503, 2, retried(2)},
  };
  for (const auto& h : hiccups) {
    start({});
    auto r = run(prepare({h.name, h.method, h.path, h.kind, h.status, h.count, ""},
                         json::array({stringIssue("A", "src/a.c", 3, "x")})));
    EXPECT_EQ(r.exitCode, 0) << h.name << "\n" << r.out;
    EXPECT_EQ(r.out, "Created review comment for Issue Id A on src/a.c:L3\n" + summary({.posted = 1}))
        << h.name;
    EXPECT_EQ(retryLines(r.err), h.retries) << h.name;
    expectNoSecret(r, h.name);
  }
}

// Every log mode, every fault above and a state file that does not read: neither the GitHub token nor
// the other stages' secrets ever show, in a log line or in the error text of a failed request.
TEST_F(FaultsTest, SecretsNeverShown) {
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-debug"}, {"-new-log", "-debug"}, {"-new-log", "-json-log", "-debug"}};
  auto expectFailedWithoutSecret = [](const kit::testsupport::ProcessResult& r, const std::string& what) {
    EXPECT_EQ(r.exitCode, 1) << what;
    expectNoSecret(r, what);
  };
  for (const auto& mode : modes) {
    const std::string options = ::testing::PrintToString(mode);
    for (const Fault& f : kFaults) expectFailedWithoutSecret(run(prepare(f), mode), f.name + (" " + options));
    // A line break right after a secret: the reader's error stops short of the text it read.
    for (const char* secret : kSecrets) {
      std::string broken = prepare(kFaults[1]).dump();
      const std::size_t after = broken.find(secret) + std::strlen(secret);
      broken = broken.substr(0, after).append("\n").append(broken, after);
      expectFailedWithoutSecret(runText(broken, mode),
                                std::string("state that does not read after ") + secret + " " + options);
    }
  }
}

}  // namespace
