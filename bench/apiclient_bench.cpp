// API client throughput: sequential small JSON GETs against a local keep-alive server, (a) through DoReq
// with decoding into a record and (b) through a bare libcurl loop on one handle, side by side in one run.
// Usage: apiclient_bench [requests per run, default 2000] [rounds, default 3]. The two loops take turns in
// blocks of 100 requests so that both see the same load on a shared machine. Prints the requests per
// second of each over all rounds, the connections each used, and the ratio a/b.
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "apiclient/apiclient.h"
#include "testsupport/http_server.h"

namespace {

using kit::testsupport::TestServer;
using Clock = std::chrono::steady_clock;

struct PullHead {
  std::string Label, Ref, SHA;
};
void Describe(kit::base::Decl<PullHead>& d) {
  d.name("head");
  d.field("Label", &PullHead::Label, "label");
  d.field("Ref", &PullHead::Ref, "ref");
  d.field("SHA", &PullHead::SHA, "sha");
}

struct PullRequest {
  std::int64_t ID = 0, Number = 0;
  std::string State, Title;
  PullHead Head;
};
void Describe(kit::base::Decl<PullRequest>& d) {
  d.name("pullRequest");
  d.field("ID", &PullRequest::ID, "id");
  d.field("Number", &PullRequest::Number, "number");
  d.field("State", &PullRequest::State, "state");
  d.field("Title", &PullRequest::Title, "title");
  d.field("Head", &PullRequest::Head, "head");
}

const char* const kAnswer =
    R"({"id":1296269,"number":42,"state":"open","title":"Add the comment table","user":{"login":"octo"},)"
    R"("head":{"label":"octo:feature","ref":"feature","sha":"6dcb09b5b57875f334f61aebed695e2e4193db5e"}})";

void serve(TestServer& srv) {
  srv.svr.Get("/repos/o/r/pulls/42", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kAnswer, "application/json; charset=utf-8");
  });
}

// Wall and calling-thread CPU seconds of one block of requests.
struct Cost {
  double wall = 0, cpu = 0;
  Cost& operator+=(const Cost& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
Cost measure(F&& f) {
  auto wall = Clock::now();
  double cpu = threadCPU();
  f();
  return {std::chrono::duration<double>(Clock::now() - wall).count(), threadCPU() - cpu};
}

// `n` requests through DoReq, each decoded into a record.
void runDoReq(kit::apiclient::APIClientImpl& client, int n) {
  kit::apiclient::RequestMeta meta;
  meta.Description = "Get the details of a pull request";
  meta.Method = "GET";
  meta.Path = "/repos/o/r/pulls/42";
  meta.AcceptContentTypes = {"application/vnd.github+json"};
  meta.Headers = {{"X-GitHub-Api-Version", "2022-11-28"}, {"Authorization", "Bearer token"}};
  for (int i = 0; i < n; ++i) {
    PullRequest pr;
    auto r = client.DoReq(meta, &pr, nullptr);
    if (!r.err.ok() || pr.Number != 42) {
      std::fprintf(stderr, "DoReq failed: %s\n", r.err.text().c_str());
      std::exit(1);
    }
  }
}

std::size_t collect(char* p, std::size_t size, std::size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  return size * n;
}

// `n` requests through one libcurl handle, the body only collected.
void runBare(CURL* h, const std::string& url, int n) {
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/vnd.github+json");
  headers = curl_slist_append(headers, "X-Github-Api-Version: 2022-11-28");
  headers = curl_slist_append(headers, "Authorization: Bearer token");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  for (int i = 0; i < n; ++i) {
    body.clear();
    if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK || body.empty()) {
      std::fprintf(stderr, "curl failed: %s\n", curl_easy_strerror(rc));
      std::exit(1);
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  TestServer srvA, srvB;
  serve(srvA);
  serve(srvB);
  auto client = kit::apiclient::New("Github API", srvA.url());
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  CURL* h = curl_easy_init();
  std::string urlB = srvB.url("/repos/o/r/pulls/42");
  runDoReq(**client, 50);  // warm-up: connection set-up and first-use work stay out of the figures
  runBare(h, urlB, 50);
  constexpr int kBlock = 100;
  Cost a, b;
  long done = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int left = n; left > 0; left -= kBlock) {
      int k = std::min(left, kBlock);
      a += measure([&] { runDoReq(**client, k); });
      b += measure([&] { runBare(h, urlB, k); });
      done += k;
    }
  }
  curl_easy_cleanup(h);
  auto line = [&](const char* name, const Cost& c, TestServer& srv) {
    std::printf("  %-30s %8.0f req/s  %6.1f us CPU/request (client thread)  connections: %zu\n", name,
                static_cast<double>(done) / c.wall, c.cpu / static_cast<double>(done) * 1e6,
                srv.connections());
  };
  std::printf("apiclient: %d sequential GETs per round, %d rounds, interleaved in blocks of %d\n", n, rounds,
              kBlock);
  line("(a) DoReq + record decoding", a, srvA);
  line("(b) bare libcurl, one handle", b, srvB);
  std::printf("  ratio a/b: %.2f (target >= 0.90)\n", b.wall / a.wall);
  return 0;
}
