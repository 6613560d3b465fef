// Fuzz target: reading a table back from a comment body. Whatever table with at least one head a body
// gives, rendering it as Quillmark posts it and reading that back must give the same heads and rows, so a
// later run finds every row of its earlier comment as it was, and the same description, but for the line
// that closes what it leaves open (a code fence, raw HTML), which it then keeps. A table with no head at all
// renders like one whose only head is "Resolved" and reads back as that; from there on it must be stable.
// Kept within a size limit (taken from the input's length), the body must fit, unless even its heads do
// not, and read back as the same heads and the first rows of the table.
#include "adapters/quillmark/table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/quillmark/body_limit.h"
#include "adapters/quillmark/markdown_blocks.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& rendered) {
  std::fprintf(stderr, "%s\nrendered:\n%s\n", what, rendered.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quillmark::parseUIDAndFrom(body);
  auto read = quillmark::parseTableFromComment(body);
  if (!read) return 0;
  if (read->Heads.empty()) {
    read =
        quillmark::parseTableFromComment(quillmark::commentHeader("fuzz", "uid") + read->ToMarkdownTable());
    if (!read) fail("a table without heads does not read back", std::string(body));
  }

  const std::string rendered = quillmark::commentHeader("fuzz", "uid") + read->ToMarkdownTable();
  auto back = quillmark::parseTableFromComment(rendered);
  if (!back) fail("the rendered table does not read back", rendered);
  std::string closed = read->Description;
  if (std::string closer = quillmark::scanMarkdownBlocks(closed).closer; !closer.empty()) {
    if (!closed.empty() && closed.back() != '\n') closed += '\n';
    closed += closer;
  }
  if (back->Description != closed) fail("the description changed", rendered);
  read->Description = back->Description;
  if (back->Heads.items() != read->Heads.items()) fail("the heads changed", rendered);
  if (back->Records.size() != read->Records.size()) fail("the number of rows changed", rendered);
  for (std::size_t i = 0; i < read->Records.size(); ++i) {
    if (back->Records[i].Columns.items() != read->Records[i].Columns.items()) fail("a row changed", rendered);
    if (quillmark::postedColumnsID(read->Records[i]) != back->Records[i].ColumnsID()) {
      fail("a row's posted identity differs from the row read back", rendered);
    }
  }
  if (back->ToMarkdownTable() != read->ToMarkdownTable()) fail("rendering again gives other text", rendered);

  const std::size_t limit = size / 2;
  const std::string fitted =
      quillmark::tableCommentBody(quillmark::commentHeader("fuzz", "uid"), *read, limit);
  quillmark::CommentTable headsOnly;
  headsOnly.Heads = read->Heads;
  const std::size_t least = quillmark::commentHeader("fuzz", "uid").size() +
                            quillmark::markdownTableTop(headsOnly).size() + 80;  // 80: the line under it
  if (fitted.size() > limit && least <= limit) fail("the body is longer than the limit", fitted);
  auto kept = quillmark::parseTableFromComment(fitted);
  if (!kept) fail("the body kept within the limit does not read back", fitted);
  if (kept->Heads.items() != read->Heads.items()) fail("the heads changed within the limit", fitted);
  if (kept->Records.size() > read->Records.size()) fail("rows were added within the limit", fitted);
  for (std::size_t i = 0; i < kept->Records.size(); ++i) {
    if (kept->Records[i].Columns.items() != read->Records[i].Columns.items()) {
      fail("the rows kept are not the first rows", fitted);
    }
  }
  return 0;
}
