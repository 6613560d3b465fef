// The HTTP side of the simulator: a cpp-httplib server (HTTPS when given a certificate) on 127.0.0.1
// whose every request goes to
// Route, numbered by the connection that carried it, with the means to drop a connection without an
// answer. Owned by Simulator; it keeps a reference to the Store, which must outlive it. Requests are
// handled on the server's own threads. Start and Stop come from the owner's thread, one at a time; Port
// is safe from any thread once Start has returned.
#pragma once

#include <memory>
#include <string>

#include "tools/github-sim/store.h"

namespace github_sim {

class HttpServer {
 public:
  // Plain HTTP, or HTTPS with the PEM certificate (chain) and key files when they are given.
  explicit HttpServer(Store& store, const std::string& tlsCertFile = "", const std::string& tlsKeyFile = "");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: an ephemeral port) and serves on threads of its own until Stop.
  // Returns an error text, "" on success. Ignores SIGPIPE in the process (a dropped connection would
  // otherwise end it).
  std::string Start(int port);
  // Stops serving and joins every thread; open connections are closed. Safe to call twice.
  void Stop();
  int Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace github_sim
