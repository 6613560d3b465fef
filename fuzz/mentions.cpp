// Fuzz target: silencing the mentions of what a pull request's author writes (a finding's comment, a
// table's description, a cell). Whatever the text, its lines as markdown reads them cover it in order,
// silencing a text silenced already changes nothing, and reading back a silenced text gives what reading
// back the text itself gives.
#include "adapters/quillmark/mentions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/quillmark/markdown_blocks.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\ntext:\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto blocks = quillmark::scanMarkdownBlocks(text);
  std::size_t at = 0;
  for (const auto& line : blocks.lines) {
    if (line.begin < at || line.end < line.begin || line.end > size || line.content < line.begin ||
        line.content > line.end) {
      fail("a line lies outside the text or out of order", text);
    }
    at = line.end;
  }
  for (auto silence : {quillmark::silenceMentions, quillmark::silenceInlineMentions}) {
    const std::string once = silence(text);
    if (silence(once) != once) fail("silencing twice changes the text", text);
    if (quillmark::unsilenceMentions(once) != quillmark::unsilenceMentions(text)) {
      fail("the silenced text reads back otherwise", text);
    }
  }
  return 0;
}
