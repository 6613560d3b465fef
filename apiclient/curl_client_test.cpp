// The libcurl HTTP layer against local servers: proxies and CA certificates from the environment,
// redirects (the limit, the Authorization header across hosts, bodies sent again), bodies with their
// length, one connection for many requests, and error texts that never show secrets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "apiclient/apiclient.h"
#include "apiclient/body.h"
#include "testsupport/http_server.h"
#include "testsupport/process.h"
#include "testsupport/test_ca.h"

namespace kit::apiclient {

using kit::testsupport::TestServer;
namespace {

// Clears the proxy and CA variables for the test and puts back what was there.
class ProxyEnv {
 public:
  ProxyEnv() {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      unsetenv(n);
    }
  }
  ~ProxyEnv() {
    for (const char* n : kNames) unsetenv(n);
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY",    "http_proxy",   "HTTPS_PROXY",   "https_proxy",
                                           "ALL_PROXY",     "all_proxy",    "NO_PROXY",      "no_proxy",
                                           "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

HTTPRequest get(std::string url) {
  HTTPRequest req;
  req.Method = "GET";
  req.URL = std::move(url);
  return req;
}

TEST(CurlClient, ProxyFromEnvironment) {
  struct Case {
    const char* var;
    const char* url;         // "{}" stands for the port of the origin server
    const char* wantMethod;  // what the proxy saw; "" when it saw nothing
    const char* wantTarget;
    bool wantAnswer;
  } cases[] = {
      {"HTTP_PROXY", "http://api.example.test/x?q=1", "GET", "http://api.example.test/x?q=1", true},
      {"http_proxy", "http://api.example.test/y", "GET", "http://api.example.test/y", true},
      {"HTTPS_PROXY", "https://api.example.test/z", "CONNECT", "api.example.test:443", false},
      {"https_proxy", "https://api.example.test/z", "CONNECT", "api.example.test:443", false},
      {"ALL_PROXY", "http://api.example.test/a", "GET", "http://api.example.test/a", true},
      {"all_proxy", "https://api.example.test/b", "CONNECT", "api.example.test:443", false},
      {"HTTP_PROXY", "http://localhost:{}/direct", "", "", true},  // loopback hosts are never proxied
      {"ALL_PROXY", "http://127.0.0.1:{}/direct", "", "", true},
  };
  TestServer origin;
  origin.svr.Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  for (const auto& c : cases) {
    ProxyEnv env;
    TestServer proxy;
    std::mutex mu;
    std::string method, target;
    proxy.svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu);
      method = req.method;
      target = req.target;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    proxy.svr.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("proxied", "text/plain");
    });
    setenv(c.var, proxy.url().c_str(), 1);
    std::string url = c.url;
    if (auto at = url.find("{}"); at != std::string::npos) url.replace(at, 2, std::to_string(origin.port()));
    HTTPRequest req = get(url);
    Reply r = DefaultHTTPClient()->Do(req);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(method, c.wantMethod) << c.var << " " << c.url;
    EXPECT_EQ(target, c.wantTarget) << c.var << " " << c.url;
    EXPECT_EQ(r.resp.has_value(), c.wantAnswer) << c.var << " " << c.url << ": " << r.err.text();
    if (r.resp) {
      EXPECT_EQ(r.resp->Body, *c.wantMethod ? "proxied" : "direct");
    }
  }
}

class RedirectTest : public ::testing::Test {
 protected:
  RedirectTest() {
    srv.svr.Get(R"(/chain/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("done", "text/plain");
      res.set_redirect(srv.url("/chain/" + std::to_string(n - 1)));
    });
    srv.svr.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv.url("/loop"));
    });
    srv.svr.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(srv.port()) + "/land");
    });
    srv.svr.Get("/to-same-host", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv.url("/land"));
    });
    srv.svr.Post("/moved",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/land", 307); });
    auto land = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " auth=" + req.get_header_value("Authorization") + " body=" + req.body,
                      "text/plain");
    };
    srv.svr.Get("/land", land);
    srv.svr.Post("/land", land);
  }

  Reply send(HTTPRequest req) { return DefaultHTTPClient()->Do(req); }

  ProxyEnv env;
  TestServer srv;
};

TEST_F(RedirectTest, AtMostTenAreFollowed) {
  struct Case {
    const char* path;
    bool wantAnswer;
  } cases[] = {{"/chain/10", true}, {"/chain/11", false}, {"/loop", false}};
  for (const auto& c : cases) {
    Reply r = send(get(srv.url(c.path)));
    ASSERT_EQ(r.resp.has_value(), c.wantAnswer) << c.path << ": " << r.err.text();
    if (r.resp) {
      EXPECT_EQ(r.resp->Status, "200 OK");
      EXPECT_EQ(r.resp->Body, "done");
      EXPECT_EQ(r.resp->ContentLength, 4);
      EXPECT_EQ(r.resp->Headers.Get("content-type"), "text/plain");
    } else {
      EXPECT_EQ(r.err.text(), "Get \"" + srv.url(c.path) + "\": Maximum (10) redirects followed");
    }
  }
}

TEST_F(RedirectTest, AuthorizationStaysWithItsHost) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/to-same-host", "GET auth=Bearer s3cret body="},
      {"/to-localhost", "GET auth= body="},
  };
  for (const auto& c : cases) {
    HTTPRequest req = get(srv.url(c.path));
    req.Headers.Set("Authorization", "Bearer s3cret");
    Reply r = send(std::move(req));
    ASSERT_TRUE(r.resp) << c.path << ": " << r.err.text();
    EXPECT_EQ(r.resp->Body, c.want) << c.path;
  }
}

TEST_F(RedirectTest, BodySentAgainAfter307) {
  HTTPRequest req;
  req.Method = "POST";
  req.URL = srv.url("/moved");
  req.Body = seekableNoopReadCloser("payload");
  Reply r = send(std::move(req));
  ASSERT_TRUE(r.resp) << r.err.text();
  EXPECT_EQ(r.resp->Body, "POST auth= body=payload");
}

// Bodies go out whole with their length, never in chunks: some proxies refuse chunked uploads.
TEST(CurlClient, BodiesCarryTheirLength) {
  ProxyEnv env;
  TestServer srv;
  srv.svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Length") + "|" + req.get_header_value("Transfer-Encoding") +
                        "|" + req.body,
                    "text/plain");
  });
  std::string big(200000, 'b');
  for (const std::string& body : {std::string("payload"), std::string(), big}) {
    HTTPRequest req;
    req.Method = "POST";
    req.URL = srv.url("/echo");
    req.Body = seekableNoopReadCloser(body);
    Reply r = DefaultHTTPClient()->Do(req);
    ASSERT_TRUE(r.resp) << r.err.text();
    EXPECT_EQ(r.resp->Body, std::to_string(body.size()) + "||" + body);
  }
}

// Behind a corporate TLS proxy the company's CA is named through the variables curl reads; a peer
// that no trusted CA signed fails with a text that says what it was checked against and how to change
// that.
TEST(CurlClient, TrustsTheCANamedInTheEnvironment) {
  ProxyEnv env;
  kit::testsupport::TestCA ca;
  httplib::SSLServer srv(ca.file("srv.pem").c_str(), ca.file("srv.key").c_str());
  ASSERT_TRUE(srv.is_valid());
  srv.Get("/x",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("trusted", "text/plain"); });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { srv.listen_after_bind(); });
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x";
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::string wantFailure;  // "" when the request succeeds
  } cases[] = {
      {{{"SSL_CERT_FILE", ca.file("ca.pem")}}, ""},
      {{{"SSL_CERT_DIR", ca.file("certs")}}, ""},
      {{{"CURL_CA_BUNDLE", ca.file("ca.pem")}}, ""},
      {{{"CURL_CA_BUNDLE", ca.file("ca.pem")}, {"SSL_CERT_FILE", "/nonexistent.pem"}}, ""},  // curl's order
      {{}, "(checked against the system's CA bundle"},
      {{{"SSL_CERT_FILE", ca.file("srv.key")}}, "(checked against CA bundle " + ca.file("srv.key") + ";"},
  };
  for (const auto& c : cases) {
    ProxyEnv clean;
    std::string vars;
    for (const auto& [name, value] : c.vars) {
      setenv(name, value.c_str(), 1);
      vars += std::string(name) + "=" + value + " ";
    }
    HTTPRequest req = get(url);
    Reply r = DefaultHTTPClient()->Do(req);
    if (c.wantFailure.empty()) {
      ASSERT_TRUE(r.resp) << vars << r.err.text();
      EXPECT_EQ(r.resp->Body, "trusted");
      continue;
    }
    EXPECT_FALSE(r.resp) << vars;
    const std::string& text = r.err.text();
    EXPECT_EQ(text.rfind("Get \"" + url + "\": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.wantFailure), std::string::npos) << text;
    EXPECT_NE(
        text.find("; SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE names the CA certificates to trust)"),
        std::string::npos)
        << text;
  }
  srv.stop();
  serve.join();
}

// A connection that could not be made and one closed before an answer came are told apart by their
// causes, so that a caller knows whether a request may have reached the server.
TEST(CurlClient, ConnectionFailuresCarryTheirCause) {
  ProxyEnv env;
  // A listener that reads a request and closes the connection without a word.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread silent([listener] {
    int conn = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    (void)::recv(conn, buf, sizeof buf, 0);
    ::close(conn);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  HTTPRequest req = get(url);
  Reply dropped = DefaultHTTPClient()->Do(req);
  silent.join();
  ::close(listener);
  EXPECT_EQ(dropped.err.code(), base::ErrorCode::kNoAnswer) << dropped.err.text();

  // Nothing listens there any more.
  Reply refused = DefaultHTTPClient()->Do(req);
  EXPECT_EQ(refused.err.code(), base::ErrorCode::kUnavailable) << refused.err.text();
}

TEST(CurlClient, ManyRequestsShareOneConnection) {
  ProxyEnv env;
  TestServer srv;
  srv.svr.Get("/n", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"a":1})", "application/json");
  });
  srv.svr.Post("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json");
  });
  auto client = New("Test API", srv.url());
  ASSERT_TRUE(client.ok());
  for (int i = 0; i < 30; ++i) {
    RequestMeta meta;
    meta.Method = i % 3 == 0 ? "POST" : "GET";
    meta.Path = "/n";
    meta.MediaType = "application/json";
    if (meta.Method == "POST") meta.BodyContent = nlohmann::json{{"a", i}};
    nlohmann::json got;
    Reply r = (*client)->DoReq(meta, &got, nullptr);
    ASSERT_TRUE(r.err.ok()) << r.err.text();
  }
  EXPECT_EQ(srv.connections(), 1u);
}

TEST(CurlClient, ErrorTextsHideSecrets) {
  ProxyEnv env;
  TestServer srv;
  srv.svr.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  struct Case {
    std::string url;
    std::string header;
    std::string want;
  } cases[] = {
      {srv.url("/x"), "Bearer a\r\nX-Injected: 1",
       "Get \"" + srv.url("/x") + "\": invalid header field value for \"Authorization\""},
      {srv.url("/x"), std::string("Bearer a\0b", 10),
       "Get \"" + srv.url("/x") + "\": invalid header field value for \"Authorization\""},
      {"http://user:pa55@127.0.0.1:1/x", "Bearer tok", "Get \"http://***@127.0.0.1:1/x\": "},
  };
  for (const auto& c : cases) {
    HTTPRequest req = get(c.url);
    req.Headers.Set("Authorization", c.header);
    Reply r = DefaultHTTPClient()->Do(req);
    EXPECT_FALSE(r.resp);
    EXPECT_EQ(r.err.text().substr(0, c.want.size()), c.want);
    EXPECT_EQ(r.err.text().find("pa55"), std::string::npos) << r.err.text();
    EXPECT_EQ(r.err.text().find("Bearer"), std::string::npos) << r.err.text();
  }
  EXPECT_EQ(srv.connections(), 0u) << "a request with a bad header is never sent";
}

// Holds the server's answers back until the test opens it (at the latest when it ends).
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A server that stops sending, before its answer or in the middle of its body, ends the transfer once no
// byte has moved for the stall limit (set through the client's option); one that keeps sending, however
// slowly, is not cut.
TEST(CurlClient, StalledTransfersEnd) {
  ProxyEnv env;
  Gate gate;
  TestServer srv;
  struct OpenAtEnd {
    Gate& g;
    ~OpenAtEnd() { g.open(); }
  } openAtEnd{gate};
  srv.svr.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  srv.svr.Get("/half", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0) gate.wait();
      sink.write("[1", 2);
      if (offset > 0) sink.done();
      return true;
    });
  });
  srv.svr.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    // A byte every 100 ms for 1.5 s: longer than the limit for the whole answer, never stalled.
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 15) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sink.write(offset == 0 ? "\"" : offset == 14 ? "\"" : "x", 1);
      return true;
    });
  });
  struct Case {
    const char* path;
    bool stalls;
    Reply r = {};
    nlohmann::json got = {};
  } cases[] = {{"/silent", true}, {"/half", true}, {"/trickle", false}};
  // The cases at once, each on a client of its own, so that their waits overlap.
  std::vector<std::thread> runs;
  for (Case& c : cases) {
    runs.emplace_back([&] {
      auto client = New("Test API", srv.url(), {WithStallLimit(std::chrono::seconds(1))});
      if (!client.ok()) {
        c.r.err = client.error();
        return;
      }
      RequestMeta meta;
      meta.Path = c.path;
      c.r = (*client)->DoReq(meta, &c.got, nullptr);
    });
  }
  for (std::thread& t : runs) t.join();
  for (const Case& c : cases) {
    const Reply& r = c.r;
    const nlohmann::json& got = c.got;
    if (c.stalls) {
      EXPECT_EQ(r.err.text(),
                "Get \"" + srv.url(c.path) + "\": the connection stalled: no byte moved for 1s");
    } else {
      EXPECT_TRUE(r.err.ok()) << c.path << ": " << r.err.text();
      EXPECT_EQ(got, std::string(13, 'x'));
    }
  }
}

// Once a client is made, a write into a pipe nobody reads fails (as a reset connection does) instead of
// ending the process.
TEST(CurlClient, BrokenPipesDoNotEndTheProcess) {
  DefaultHTTPClient();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace kit::apiclient
