// Test support: a certificate authority of the test's own and a server certificate for 127.0.0.1 signed
// by it, for TLS servers the tests trust through SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE. Made with
// the openssl command (a failure throws std::runtime_error, failing the test). Files: ca.pem (the CA's
// certificate), certs/ (the same under its hash, as a CA directory holds it), srv.pem and srv.key (the
// server's certificate and key). The TestCA owns its temporary directory; one thread at a time.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace kit::testsupport {

class TestCA {
 public:
  TestCA() {
    const std::string& d = dir_.path();
    writeFile(d + "/ext", "subjectAltName=IP:127.0.0.1\n");
    std::filesystem::create_directory(d + "/certs");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test Corporate CA",
              "-keyout", d + "/ca.key", "-out", d + "/ca.pem"},
             {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", d + "/srv.key",
              "-out", d + "/srv.csr"},
             {"x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-days", "2", "-extfile", d + "/ext", "-out", d + "/srv.pem"},
             {"rehash", d + "/certs"}}) {
      if (args[0] == "rehash") std::filesystem::copy_file(d + "/ca.pem", d + "/certs/ca.pem");
      std::vector<std::string> argv{"/usr/bin/openssl"};
      argv.insert(argv.end(), args.begin(), args.end());
      auto r = runProgram(argv);
      if (r.exitCode != 0) throw std::runtime_error("openssl " + args[0] + ": " + r.err);
    }
  }
  std::string file(const char* name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

}  // namespace kit::testsupport
