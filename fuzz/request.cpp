// Fuzz target: request URLs. A request path (arbitrary, or built from owner and repository names as
// Quillmark builds its paths) and query parameters go through DoReq to a recording HTTP layer. Building
// must not crash; a path without its own host must keep the base URL's host; a path built from names
// stays under the base path; and every query parameter must read back from the URL sent. A URL that
// libcurl's parser refuses (a raw blank in a path's own query, say) is never sent, so it passes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "adapters/quillmark/services/github.h"
#include "apiclient/apiclient.h"
#include "apiclient/url.h"

namespace {

using namespace kit::apiclient;

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& url) {
  std::fprintf(stderr, "%s\npath: %s\nurl:  %s\n", what, path.c_str(), url.c_str());
  std::abort();
}

// Keeps the URL of the last request and answers with a transport error.
class Recorder : public HTTPDoer {
 public:
  Reply Do(HTTPRequest& req) override {
    url = req.URL;
    ++calls;
    return {std::nullopt, kit::base::Error::New(kit::base::ErrorCode::kUnknown, "recorded")};
  }
  std::string url;
  int calls = 0;
};

const char* const kBases[] = {"https://api.github.com", "http://127.0.0.1:8080/api/v3",
                              "https://user:pw@ghe.example/api/v3/", "http://[::1]:9/a%2Fb/c"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string base = kBases[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kBases) - 1)];
  const bool fromNames = in.ConsumeBool();
  std::string path;
  if (fromNames) {
    std::string owner = in.ConsumeRandomLengthString(64), repo = in.ConsumeRandomLengthString(64);
    path = "/repos/" + quillmark::services::pathSegment(owner) + "/" +
           quillmark::services::pathSegment(repo) + "/issues/7/comments";
  } else {
    path = in.ConsumeRandomLengthString(256);
  }
  RequestMeta meta;
  meta.Method = in.ConsumeBool() ? "GET" : in.ConsumeRandomLengthString(8);
  meta.Path = path;
  std::vector<std::pair<std::string, std::string>> added;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    std::string name = in.ConsumeRandomLengthString(16);
    if (in.ConsumeBool()) {
      std::string value = in.ConsumeRandomLengthString(32);
      meta.QueryParams[name] = value;
    } else {
      nlohmann::json list = nlohmann::json::array();
      for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k)
        list.push_back(in.ConsumeRandomLengthString(16));
      meta.QueryParams[name] = list;
    }
  }
  for (const auto& [name, value] : meta.QueryParams) {
    if (value.is_string()) added.emplace_back(name, value.get<std::string>());
    for (const auto& e : value.is_array() ? value : nlohmann::json::array())
      added.emplace_back(name, e.get<std::string>());
  }

  auto recorder = std::make_shared<Recorder>();
  auto client = New("Fuzz", base, {[&](APIClient& c) { c.HTTPClient = recorder; }});
  if (!client.ok()) fail("a fixed base URL does not parse", path, base);
  (void)(*client)->DoReq(meta, nullptr, nullptr);
  if (recorder->calls == 0) return 0;  // the path or the method was refused

  auto sent = ParseURL(recorder->url);
  if (!sent.ok() && (fromNames || !meta.QueryParams.empty()))
    fail("the URL sent does not parse", path, recorder->url);
  if (!sent.ok()) return 0;
  auto baseURL = ParseURL(base);
  auto ref = ParseReference(path);
  if (ref.ok() && ref->Host.empty() && sent->Host != baseURL->Host)
    fail("the request left the base URL's host", path, recorder->url);
  if (fromNames) {
    if (sent->Host != baseURL->Host) fail("a path built from names changed the host", path, recorder->url);
    std::string under = CleanPath(baseURL->Path);
    if (under == "/") under.clear();
    if (sent->Path.rfind(under + "/repos/", 0) != 0)
      fail("a path built from names left the base path", path, recorder->url);
  }
  if (!meta.QueryParams.empty()) {
    QueryPairs got = ParseQuery(sent->RawQuery);
    for (const auto& pair : added) {
      auto it = std::find(got.begin(), got.end(), pair);
      if (it == got.end()) fail("a query parameter does not read back", path, recorder->url);
      got.erase(it);
    }
  }
  return 0;
}
