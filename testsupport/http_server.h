// A local HTTP server for the API client's tests: cpp-httplib on 127.0.0.1 at a free port, serving on its
// own thread until the object goes. It counts the connections that sent requests (by remote port).
// Used by the API client's tests and its benchmark, which link cpp-httplib themselves.
// The test owns the server. Handlers are registered on `svr` before the first request is sent and run on
// the server's threads, so what they share with the test must be locked. connections() is safe from any
// thread.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace kit::testsupport {

class TestServer {
 public:
  TestServer() {
    svr.set_keep_alive_max_count(1000000);
    svr.set_keep_alive_timeout(60);
    // Accepted sockets inherit TCP_NODELAY: small answers go out at once instead of waiting for an ACK.
    svr.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu_);
      ports_.insert(req.remote_port);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
  }
  ~TestServer() {
    // stop() only acts on a running server: wait until the thread has started serving.
    while (!svr.is_running()) std::this_thread::yield();
    svr.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The number of connections that sent at least one request.
  std::size_t connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return ports_.size();
  }

  httplib::Server svr;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<int> ports_;
};

}  // namespace kit::testsupport
