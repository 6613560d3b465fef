// Fuzz target: the state file reader. The bytes are read into both programs' state records; whatever
// reads without error is written back as a save writes it, and that text must read again and write
// back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "adapters/quillmark/state.h"
#include "adapters/vextrel-capture/state.h"
#include "sdk/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <typename State>
void roundTrip(std::string_view text) {
  State first;
  if (kit::sdk::DecodeJSON(text, first)) return;
  auto written = kit::sdk::EncodeJSON(first, true);
  if (!written) fail("a record that was read cannot be written", written.error().text());
  State second;
  if (auto err = kit::sdk::DecodeJSON(*written, second)) fail("the written record does not read", *written);
  auto again = kit::sdk::EncodeJSON(second, true);
  if (!again) fail("the record read back cannot be written", again.error().text());
  if (*again != *written)
    fail("writing the record read back gives other bytes", *written + "\n---\n" + *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<quillmark::State>(text);
  roundTrip<vextrel::State>(text);
  return 0;
}
