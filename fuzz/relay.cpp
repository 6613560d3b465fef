// Fuzz target: the line writer and the relay of the tool's output. The same bytes cut into arbitrary
// pieces must give the same lines as in one piece (each ended by its one line feed, together the whole
// input), and relaying them must never show the secret the relay was told to mask, in any of its forms.
#include "adapters/vextrel-capture/relay.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/vextrel-capture/secret_mask.h"
#include "log/log_writer.h"
#include "log/mock_logger.h"

namespace {

constexpr const char* kSecret = "pw-s3cr3t";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Writes `bytes` in pieces whose lengths cycle through `cuts` (each plus one), then flushes.
template <typename Writer>
void feed(Writer& w, const std::string& bytes, const std::vector<std::uint8_t>& cuts) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    std::size_t n = cuts.empty() ? bytes.size() : std::size_t{cuts[i % cuts.size()]} + 1;
    n = std::min(n, bytes.size() - at);
    w.Write(bytes.data() + at, n);
    at += n;
  }
  w.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool fromError = in.ConsumeBool();
  const std::vector<std::uint8_t> cuts = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 8));
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  std::vector<std::string> whole, pieces;
  kit::log::LogWriter a([&](std::string l) { whole.push_back(std::move(l)); });
  kit::log::LogWriter b([&](std::string l) { pieces.push_back(std::move(l)); });
  feed(a, bytes, {});
  feed(b, bytes, cuts);
  if (whole != pieces) fail("cutting the bytes differently changed the lines");
  std::string joined;
  for (const std::string& l : whole) {
    if (l.empty() || l.find('\n') != l.size() - 1) fail("a line is not ended by exactly one line feed");
    joined += l;
  }
  if (joined != bytes && joined != bytes + "\n") fail("the lines are not the bytes written");

  for (const std::string& l : whole) (void)vextrel::parse(l);

  static kit::log::MockLogger mock;
  static const bool installed = (kit::log::replaceDefault(mock.entry()), true);
  (void)installed;
  mock.Reset();
  auto relay = vextrel::newLogWriter(fromError, {kSecret, "s3cr3t"});
  feed(*relay, bytes, cuts);
  static const std::vector<std::string> forms = vextrel::secretForms(kSecret);
  for (const std::string& l : mock.GetLogs()) {
    if (l.find("s3cr3t") != std::string::npos) fail("a masked secret reached the log");
    for (const std::string& f : forms) {
      if (l.find(f) != std::string::npos) fail("an encoded form of a masked secret reached the log");
    }
  }
  return 0;
}
