// Fuzz target: the line writer and the relay of the tool's output. The same bytes cut into arbitrary
// pieces must give the same lines as in one piece (each ended by its one line feed, together the whole
// input); each line must be read as the expression of the line grammar reads it; relaying the bytes
// must give the same log whether they come whole or in pieces (as batches of different sizes), and
// must never show the secret the relay was told to mask, in any of its forms.
#include "adapters/vextrel-capture/relay.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/vextrel-capture/secret_mask.h"
#include "log/log_writer.h"
#include "testsupport/mock_logger.h"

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

  static const RE2* grammar = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^\[([\w]*?)\s*(\w+)\]\s(.*)$)", opts);
  }();
  for (const std::string& l : whole) {
    auto e = vextrel::parse(l);
    std::string text = l;
    std::erase(text, '\n');
    std::string extras, level, message;
    if (!RE2::FullMatch(text, *grammar, &extras, &level, &message)) {
      if (!e.ok() || e->level != kit::log::Level::kInfo || e->message != text)
        fail("a line of no grammar misread");
    } else if (auto known = kit::log::ParseLevel(level); !known.ok()) {
      if (e.ok()) fail("a bracket that names no level was read as an entry");
    } else {
      if (!e.ok() || e->level != *known || e->message != message) fail("a bracket misread");
      auto field = e->fields.find("extras");
      if ((field == e->fields.end() ? "" : std::get<std::string>(field->second)) != extras)
        fail("extras misread");
    }
  }

  static kit::testsupport::MockLogger mock;
  static const bool kInstalled = (kit::log::replaceDefault(mock.entry()),
                                  mock.logger()->SetMask(vextrel::lineMask({kSecret, "s3cr3t"})), true);
  (void)kInstalled;
  // The log without the time of each line.
  auto relayed = [&](const std::vector<std::uint8_t>& by) {
    mock.Reset();
    auto relay = vextrel::newLogWriter(fromError);
    feed(*relay, bytes, by);
    std::vector<std::string> logs = mock.GetLogs();
    for (std::string& l : logs) l.erase(0, l.find(" ["));
    return logs;
  };
  if (relayed({}) != relayed(cuts)) fail("cutting the bytes differently changed the log");
  static const std::vector<std::string> kForms = vextrel::secretForms(kSecret);
  for (const std::string& l : mock.GetLogs()) {
    if (l.find("s3cr3t") != std::string::npos) fail("a masked secret reached the log");
    for (const std::string& f : kForms) {
      if (l.find(f) != std::string::npos) fail("an encoded form of a masked secret reached the log");
    }
  }
  return 0;
}
