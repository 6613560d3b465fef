// One HTTP exchange as the simulator's handlers see it: the request taken from the server and the
// reply they build, free of the HTTP library so handlers stay plain functions. Used by the router,
// the REST, GraphQL and control handlers, and the failure rules. Plain values that own their contents;
// each exchange belongs to the server thread handling it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace github_sim {

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

struct Incoming {
  std::string method;
  std::string path;                                // as sent, still percent-encoded
  std::string query;                               // as sent, without the "?"
  std::multimap<std::string, std::string> params;  // the query decoded
  std::map<std::string, std::string> headers;      // names in lower case
  std::string body;
  int localPort = -1;
  int remotePort = -1;
  std::int64_t connection = 0;  // numbers the server's connections from 1

  // The header's value, or "" when absent.
  std::string Header(const std::string& lowerName) const;
  // The first value of the query parameter, or "" when absent.
  std::string Param(const std::string& name) const;
};

// The requests a "together" failure rule holds until all of them have come: shared by the rule and the
// answers it holds, which wait on it outside the Store's lock (its own mutex guards `arrived`).
struct Gathering {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
};

struct Reply {
  int status = 200;
  std::string contentType{kJsonType};
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;  // close the connection without answering
  int stallMs = -1;   // at least 0: hold the answer back that long (0: until the server stops)
  // At least 0: the body is that many bytes of made-up JSON, made as it is sent, never held whole;
  // `chunked` sends it without a declared length.
  std::int64_t fillerBytes = -1;
  bool chunked = false;
  // Set: the answer is held until `gatherCount` answers of the gathering have come (at most `gatherMs`).
  std::shared_ptr<Gathering> gathering = nullptr;
  int gatherCount = 0;
  int gatherMs = 0;
};

}  // namespace github_sim
