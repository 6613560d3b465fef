// Fuzz target: the state file reader. The bytes are read into both programs' state records; whatever
// reads without error is written back as a save writes it, and that text must read again and write
// back to the same bytes. The reader's verdict on the grammar (syntax error or not) must also agree
// with the JSON library's, apart from what the state file's rules allow on purpose (bad text in strings,
// numbers too large for a double) and what the library takes that they refuse (a byte-order mark, a
// NUL byte taken for the end of the text).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "adapters/quillmark/state.h"
#include "adapters/vextrel-capture/state.h"
#include "base/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <typename State>
void roundTrip(std::string_view text) {
  State first;
  if (!kit::base::DecodeJSON(text, first).ok()) return;
  auto written = kit::base::EncodeJSON(first, true);
  if (!written.ok()) fail("a record that was read cannot be written", written.error().text());
  State second;
  if (auto err = kit::base::DecodeJSON(*written, second); !err.ok())
    fail("the written record does not read", *written);
  auto again = kit::base::EncodeJSON(second, true);
  if (!again.ok()) fail("the record read back cannot be written", again.error().text());
  if (*again != *written)
    fail("writing the record read back gives other bytes", *written + "\n---\n" + *again);
}

// A record with no fields: every key is unknown, so only the grammar can fail the read.
struct NoFields {};
void Describe(kit::base::Decl<NoFields>& d) { d.name("noFields"); }

// Accepts every value and keeps the library's first error.
struct LibraryVerdict : nlohmann::json_sax<nlohmann::json> {
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    error = ex.what();
    return false;
  }
};

void sameVerdict(std::string_view text) {
  if (std::memchr(text.data(), 0, text.size()) || text.substr(0, 3) == "\xEF\xBB\xBF") return;
  NoFields target;
  kit::base::Error ours = kit::base::DecodeJSON(text, target);
  bool oursValid = ours.code() != kit::base::ErrorCode::kDecode;  // a syntax error, else valid JSON
  LibraryVerdict lib;
  nlohmann::json::sax_parse(text.begin(), text.end(), &lib);
  if (oursValid == lib.error.empty()) return;
  bool allowed = lib.error.find("ill-formed UTF-8") != std::string::npos ||
                 lib.error.find("surrogate") != std::string::npos ||
                 lib.error.find("number overflow") != std::string::npos;
  if (!oursValid || !allowed)
    fail("the reader and the JSON library disagree on the grammar", ours.text() + "\n---\n" + lib.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<quillmark::State>(text);
  roundTrip<vextrel::State>(text);
  sameVerdict(text);
  return 0;
}
