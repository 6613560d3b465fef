// DefaultHTTPClient: the HTTP layer over one reused libcurl easy handle.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "apiclient/http.h"
#include "apiclient/url.h"
#include "base/redact.h"
#include "base/signals.h"

namespace kit::apiclient {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A peer that resets the connection must not end the process: a write to it fails instead.
    base::os::IgnoreOutputSignals();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// A variable of the process environment. The client reads it there, not through an Env, because libcurl
// itself reads the same variables there (proxies, certificates): what is checked and shown is then what
// libcurl uses. Empty when unset.
std::string processVariable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A variable of the environment: its name and its value.
struct EnvVar {
  std::string name, value;
  std::optional<std::string> fault;  // for a proxy: why its value does not parse (see badProxy)
};

// The first of the variables that is set and not empty; an empty value when none is.
EnvVar envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (std::string v = processVariable(name); !v.empty()) return {name, v, std::nullopt};
  }
  return {};
}

// None when the proxy named by `var` parses as libcurl reads a proxy (a scheme is guessed where none is
// written); otherwise the reason, naming the variable and, of the value, which may carry a password that
// cannot be told apart, only its scheme and host.
std::optional<std::string> badProxy(const EnvVar& var) {
  CURLU* u = curl_url();
  if (!u) return "the HTTP client could not be set up";
  CURLUcode rc =
      curl_url_set(u, CURLUPART_URL, var.value.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  curl_url_cleanup(u);
  if (rc == CURLUE_OK) return std::nullopt;
  return fmt::format("the proxy {} is not valid: {} {}", base::UnparsedURLText(var.value),
                     curl_url_strerror(rc), base::UnparsedURLNote(var.name, var.value));
}

bool isLoopback(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  unsigned char addr[16];
  if (inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), addr) == 1) {
    static const unsigned char kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(addr, addr + 16, kIPv6Loopback);
  }
  return false;
}

bool hasCRLForNUL(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool isTokenName(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// "GET" -> "Get", for transport error texts.
std::string methodWord(std::string_view m) {
  std::string out(m);
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one exchange read and fill.
struct Exchange {
  Response resp;
  std::string reason;
  std::size_t maxBytes = 0;
  bool tooLong = false;  // the answer's body is over maxBytes
};

std::size_t onHeader(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  std::string_view line(buf, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer starts (after an interim answer or a redirect): forget the earlier one.
    x->resp.Headers.Clear();
    x->resp.Body.clear();
    x->reason.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() > sp + 4) x->reason = std::string(line.substr(sp + 5));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    x->resp.Headers.Add(line.substr(0, colon), std::string(value));
  }
  return size * n;
}

std::size_t onBody(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  // An answer over the cap ends the transfer: a declared length before its first byte is kept.
  std::string declared = x->resp.Body.empty() ? x->resp.Headers.Get("Content-Length") : "";
  if (x->resp.Body.size() + size * n > x->maxBytes ||
      (!declared.empty() && std::strtoull(declared.c_str(), nullptr, 10) > x->maxBytes)) {
    x->tooLong = true;
    return 0;
  }
  x->resp.Body.append(buf, size * n);
  return size * n;
}

// The whole body of a request, read before it is sent so that its length can be declared.
base::Result<std::string> readAll(BodyStream& body) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto got = body.Read(buf, sizeof buf);
    if (!got.ok()) return got.error();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

bool isTLSFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      return true;
    default:
      return false;
  }
}

// What a failed transfer tells a caller that may retry: nothing was sent (kUnavailable), or the
// connection went before an answer came (kNoAnswer).
base::ErrorCode transportCode(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return base::ErrorCode::kUnavailable;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return base::ErrorCode::kNoAnswer;
    default:
      return base::ErrorCode::kIO;
  }
}

// Where the certificates that TLS peers are checked against come from, as curl takes them from the
// environment: CURL_CA_BUNDLE names a bundle file; else SSL_CERT_FILE a bundle file and SSL_CERT_DIR a
// directory of hashed certificates. Empty when none is set: libcurl's built-in bundle.
struct CASource {
  std::string file, dir;
};

CASource caFromEnvironment() {
  if (std::string bundle = processVariable("CURL_CA_BUNDLE"); !bundle.empty()) return {bundle, ""};
  return {processVariable("SSL_CERT_FILE"), processVariable("SSL_CERT_DIR")};
}

class CurlClient : public HTTPDoer {
 public:
  explicit CurlClient(std::chrono::seconds stallLimit) : stallLimit_(std::max<long>(1, stallLimit.count())) {
    globalInit();
    h_ = curl_easy_init();
    // ALL_PROXY serves every scheme that has no variable of its own.
    EnvVar allProxy = envAny("ALL_PROXY", "all_proxy");
    httpProxy_ = envAny("HTTP_PROXY", "http_proxy");
    if (httpProxy_.value.empty()) httpProxy_ = allProxy;
    httpsProxy_ = envAny("HTTPS_PROXY", "https_proxy");
    if (httpsProxy_.value.empty()) httpsProxy_ = allProxy;
    for (EnvVar* proxy : {&httpProxy_, &httpsProxy_}) {
      if (!proxy->value.empty()) proxy->fault = badProxy(*proxy);
    }
    ca_ = caFromEnvironment();
    noProxy_ = envAny("NO_PROXY", "no_proxy").value;
    userAgent_ = std::string(program_invocation_short_name) + "/" + KIT_VERSION;
  }
  ~CurlClient() override { curl_easy_cleanup(h_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Reply Do(HTTPRequest& req) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto fail = [&](const std::string& reason, base::ErrorCode code = base::ErrorCode::kIO) {
      // The URL's user information (credentials) is never shown.
      return Reply{std::nullopt, base::Error::New(code, fmt::format("{} \"{}\": {}", methodWord(req.Method),
                                                                    base::HideUserInfo(req.URL), reason))};
    };
    if (!h_) return fail("the HTTP client could not be set up", base::ErrorCode::kInternal);

    // Header values are never put into an error text: they may hold credentials.
    Slist headers;
    auto add = [&](const std::string& line) {
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, values] : req.Headers.Fields()) {
      if (!isTokenName(name))
        return fail(fmt::format("invalid header field name \"{}\"", name), base::ErrorCode::kInvalid);
      for (const auto& v : values) {
        if (hasCRLForNUL(v)) {
          return fail(fmt::format("invalid header field value for \"{}\"", name), base::ErrorCode::kInvalid);
        }
        add(v.empty() ? name + ";" : name + ": " + v);
      }
    }
    // Leave out what libcurl would add of its own.
    if (!req.Headers.Has("Accept")) add("Accept:");
    if (!req.Headers.Has("Content-Type")) add("Content-Type:");
    if (!req.Headers.Has("Expect")) add("Expect:");

    Exchange x;
    x.maxBytes = req.MaxAnswerBytes;
    std::string body;  // a request body, held for the exchange
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = h_;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    if (req.FreshConnection) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    // A transfer that stalls (less than one byte a second over the limit) ends instead of hanging.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallLimit_);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    for (auto [file, dir] :
         {std::pair{CURLOPT_CAINFO, CURLOPT_CAPATH}, {CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}}) {
      if (!ca_.file.empty()) curl_easy_setopt(h, file, ca_.file.c_str());
      if (!ca_.dir.empty()) curl_easy_setopt(h, dir, ca_.dir.c_str());
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    // A proxy that does not parse (as found when the client was made) fails here, with a message of the
    // kit's own: libcurl's would show it whole, password included.
    const EnvVar* proxy = proxyFor(req.URL);
    if (proxy && proxy->fault) return fail(*proxy->fault, base::ErrorCode::kInvalid);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->value.c_str() : "");
    if (!noProxy_.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy_.c_str());

    const std::string& m = req.Method;
    bool sendsBody = m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.Body) {
      // The body is read whole first and sent with its length: some proxies refuse chunked uploads, and
      // libcurl sends it again by itself after a redirect that keeps it.
      auto whole = readAll(*req.Body);
      if (!whole.ok()) return fail(whole.error().text(), whole.error().code());
      body = std::move(*whole);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else if (sendsBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (m != "GET" && m != "POST" && m != "HEAD") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());

    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
      if (x.tooLong) return fail("the answer is longer than " + ByteSize(x.maxBytes));
      if (isTLSFailure(rc)) return fail(tlsFailure(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
      if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(errbuf).rfind("Operation too slow", 0) == 0) {
        return fail(fmt::format("the connection stalled: no byte moved for {}s", stallLimit_));
      }
      return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc), transportCode(rc));
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    x.resp.StatusCode = static_cast<int>(code);
    x.resp.Status =
        fmt::format("{:03d} {}", code, x.reason.empty() ? StatusText(x.resp.StatusCode) : x.reason);
    x.resp.ContentLength = length;
    return Reply{std::move(x.resp), {}};
  }

 private:
  // The proxy for a request: from the variable of its scheme, none for localhost and loopback hosts.
  const EnvVar* proxyFor(const std::string& url) const {
    const EnvVar& proxy = url.rfind("https:", 0) == 0 ? httpsProxy_ : httpProxy_;
    if (proxy.value.empty()) return nullptr;
    auto parsed = ParseURL(url);
    if (parsed.ok()) {
      std::string host = parsed->Host;
      if (auto colon = host.rfind(':');
          colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        host.erase(colon);
      }
      if (isLoopback(host)) return nullptr;
    }
    return &proxy;
  }

  // A TLS failure's reason, with the certificates it was checked against and how to name others.
  std::string tlsFailure(std::string_view reason) const {
    std::string source;
    if (!ca_.file.empty()) source = "CA bundle " + ca_.file;
    if (!ca_.dir.empty()) source += (source.empty() ? "" : " and ") + ("CA directory " + ca_.dir);
    if (source.empty()) {
      const char* builtIn = nullptr;
      curl_easy_getinfo(h_, CURLINFO_CAINFO, &builtIn);
      source = builtIn ? fmt::format("the system's CA bundle {}", builtIn) : "the system's CA bundle";
    }
    return fmt::format(
        "{} (checked against {}; SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE names the CA "
        "certificates to trust)",
        reason, source);
  }

  std::mutex mu_;
  CURL* h_ = nullptr;
  CASource ca_;
  long stallLimit_;                // seconds
  EnvVar httpProxy_, httpsProxy_;  // each with the variable it came from
  std::string noProxy_, userAgent_;
};

}  // namespace

std::shared_ptr<HTTPDoer> DefaultHTTPClient(std::chrono::seconds stallLimit) {
  return std::make_shared<CurlClient>(stallLimit);
}

}  // namespace kit::apiclient
