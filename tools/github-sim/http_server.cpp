#include "tools/github-sim/http_server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "tools/github-sim/router.h"

namespace github_sim {
namespace {

// The number of the connection that the calling server thread is serving.
thread_local std::int64_t currentConnection = 0;

// httplib hands each accepted connection to the task queue once, as one task that serves it to the
// end on one thread: the task is where a connection gets its number.
class NumberingPool : public httplib::ThreadPool {
 public:
  NumberingPool(std::size_t n, std::promise<void>* running) : ThreadPool(n) {
    if (running != nullptr) running->set_value();
  }

  void enqueue(std::function<void()> fn) override {
    std::int64_t number = ++accepted_;
    ThreadPool::enqueue([number, fn = std::move(fn)] {
      currentConnection = number;
      fn();
      currentConnection = 0;
    });
  }

 private:
  std::atomic<std::int64_t> accepted_{0};
};

// Byte `i` of a made-up JSON body `n` bytes long: {"filler":"xxx...x"} (blanks when that does not fit).
char FillerByte(std::int64_t i, std::int64_t n) {
  static constexpr std::string_view kHead = "{\"filler\":\"";
  static constexpr std::string_view kTail = "\"}";
  const auto head = static_cast<std::int64_t>(kHead.size());
  const auto tail = static_cast<std::int64_t>(kTail.size());
  if (n < head + tail) return ' ';
  if (i < head) return kHead[static_cast<std::size_t>(i)];
  if (i >= n - tail) return kTail[static_cast<std::size_t>(i - (n - tail))];
  return 'x';
}

// Sends the answer's made-up body as it is made, 64 KiB at a time, with or without a declared length.
void SetFiller(httplib::Response& res, const Reply& reply) {
  const std::int64_t n = reply.fillerBytes;
  auto write = [n](std::size_t offset, httplib::DataSink& sink) {
    std::string piece(
        static_cast<std::size_t>(std::min<std::int64_t>(65536, n - static_cast<std::int64_t>(offset))), ' ');
    for (std::size_t i = 0; i < piece.size(); ++i)
      piece[i] = FillerByte(static_cast<std::int64_t>(offset + i), n);
    return sink.write(piece.data(), piece.size());
  };
  if (reply.chunked) {
    res.set_chunked_content_provider(reply.contentType,
                                     [n, write](std::size_t offset, httplib::DataSink& sink) {
                                       if (static_cast<std::int64_t>(offset) >= n) {
                                         sink.done();
                                         return true;
                                       }
                                       return write(offset, sink);
                                     });
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(n), reply.contentType,
      [write](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write(offset, sink); });
}

int Port(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Shuts down the server's socket of the connection between the two ports, so the answer never goes
// out. httplib does not show a handler its socket, so the socket is found among the open ones.
void DropConnection(int localPort, int remotePort) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLen = sizeof local;
    socklen_t peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
      continue;
    }
    if (Port(local) == localPort && Port(peer) == remotePort) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Counts this answer in and waits, outside the store's lock, until `count` answers have come or `ms` have
// passed.
void Gather(Gathering& g, int count, int ms) {
  std::unique_lock lock(g.mu);
  ++g.arrived;
  g.cv.notify_all();
  g.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g.arrived >= count; });
}

Incoming ToIncoming(const httplib::Request& req) {
  Incoming in;
  in.method = req.method;
  std::size_t q = req.target.find('?');
  in.path = req.target.substr(0, q);
  if (q != std::string::npos) in.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.params) in.params.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    in.headers[lower] = v;
  }
  in.body = req.body;
  in.localPort = req.local_port;
  in.remotePort = req.remote_port;
  in.connection = currentConnection;
  return in;
}

}  // namespace

struct HttpServer::Impl {
  Impl(Store& s, const std::string& cert, const std::string& key)
      : store(s),
        http(cert.empty() ? std::make_unique<httplib::Server>()
                          : std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {}

  // Holds an answer back for `ms` milliseconds (0: until the server stops), outside the store's lock.
  // True when the server is stopping, so the answer is dropped instead.
  bool Hold(int ms) {
    std::unique_lock lock(holdMu);
    auto stopping = [this] { return stopHolding; };
    if (ms == 0) {
      holdCv.wait(lock, stopping);
    } else {
      holdCv.wait_for(lock, std::chrono::milliseconds(ms), stopping);
    }
    return stopHolding;
  }

  void ReleaseHeld(bool stopping) {
    std::lock_guard lock(holdMu);
    stopHolding = stopping;
    holdCv.notify_all();
  }

  Store& store;
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool stopHolding = false;
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = -1;
  bool started = false;
};

HttpServer::HttpServer(Store& store, const std::string& tlsCertFile, const std::string& tlsKeyFile)
    : impl_(std::make_unique<Impl>(store, tlsCertFile, tlsKeyFile)) {}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::Start(int port) {
  if (impl_->started) return "the server was started already";
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);

  Impl& im = *impl_;
  if (!im.http->is_valid())
    return "could not set up the server (a TLS certificate or key that does not load?)";
  auto handler = [&im](const httplib::Request& req, httplib::Response& res) {
    Incoming in = ToIncoming(req);
    Reply reply = Route(im.store, in);
    if (reply.stallMs >= 0 && im.Hold(reply.stallMs)) reply.drop = true;
    if (reply.gathering) Gather(*reply.gathering, reply.gatherCount, reply.gatherMs);
    if (reply.drop) {
      DropConnection(in.localPort, in.remotePort);
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (reply.fillerBytes >= 0) {
      SetFiller(res, reply);
      return;
    }
    res.set_content(reply.body, reply.contentType.c_str());
  };
  // Every route is the router's; the one pattern only hands all paths over.
  im.http->Get(".*", handler);
  im.http->Post(".*", handler);
  im.http->Put(".*", handler);
  im.http->Patch(".*", handler);
  im.http->Delete(".*", handler);
  // Headers and body go out in two writes; without this, Nagle holds the body back until the
  // client's delayed ACK, some 40 ms per answer.
  im.http->set_tcp_nodelay(true);
  im.http->set_keep_alive_max_count(1000000);
  im.http->set_keep_alive_timeout(30);

  auto running = std::make_shared<std::promise<void>>();
  std::future<void> ready = running->get_future();
  im.http->new_task_queue = [&im, running]() mutable -> httplib::TaskQueue* {
    // Called once the server is running, which makes Stop effective from then on.
    auto* pool = new NumberingPool(CPPHTTPLIB_THREAD_POOL_COUNT, running.get());
    running.reset();
    return pool;
  };

  if (port == 0) {
    im.port = im.http->bind_to_any_port("127.0.0.1");
    if (im.port < 0) return "could not bind 127.0.0.1";
  } else {
    if (!im.http->bind_to_port("127.0.0.1", port)) return fmt::format("could not bind 127.0.0.1:{}", port);
    im.port = port;
  }
  im.thread = std::thread([&im] { im.http->listen_after_bind(); });
  im.started = true;
  ready.wait();
  return "";
}

void HttpServer::Stop() {
  if (!impl_->started) return;
  impl_->ReleaseHeld(true);
  impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->started = false;
  impl_->ReleaseHeld(false);
}

int HttpServer::Port() const { return impl_->port; }

}  // namespace github_sim
