// A table posted under any description renders whole on GitHub: the description is closed off from the
// table (what it leaves open closed, a blank line after it), checked against GitHub's renderer for the
// constructs that used to take the table in and for many descriptions made at random from the same pieces.
#include "adapters/quillmark/markdown_blocks.h"

#include <gtest/gtest.h>

#include <random>

#include "adapters/quillmark/table.h"
#include "adapters/quillmark/tests/renderer.h"

namespace quillmark {
namespace {

using testing::MarkdownNode;

const std::string kHeader = commentHeader("deps", "T");

CommentTable depsTable(std::string description) {
  CommentTable t;
  t.Description = std::move(description);
  t.Heads = kit::base::List<std::string>({"Package", "Version"});
  Record r;
  r.Columns = kit::base::List<std::string>({"lodash", "4.17.0"});
  t.Records.push_back(r);
  return t;
}

// Renders the table posted under `description` and checks that the table is the body's last block, with
// every cell in its column, and that the description shows as it does alone.
void expectTableWhole(const std::string& description, const std::string& name) {
  testing::expectTableAfter(kHeader + ToMarkdownTable(depsTable(description)), kHeader + description,
                            {{"Package", "Version", "Resolved"}, {"lodash", "4.17.0", ":grey_exclamation:"}},
                            name);
}

TEST(DescriptionClosedOff, EveryConstructLeavesTheTableWhole) {
  if (!testing::haveRenderer()) GTEST_SKIP() << testing::kNoRenderer;
  struct Case {
    const char* name;
    std::string description;
    std::string closer;  // what scanMarkdownBlocks says closes it
  } cases[] = {
      {"plain text", "Vulnerable dependencies", ""},
      {"a list item", "Found:\n- lodash", ""},
      {"an ordered list item", "1. first", ""},
      {"a block quote", "> note", ""},
      {"a lazy line of a quote", "> note\nand more", ""},
      {"<details> left open", "<details>\n<summary>More</summary>", ""},
      {"<p> left open", "<p>Scanned", ""},
      {"<div> left open", "<div class=\"x\">", ""},
      {"an open code fence", "```\ncode", "```"},
      {"an open long tilde fence", "~~~~~ sh\necho", "~~~~~"},
      {"a fence that only opens", "```", "```"},
      {"a closed fence", "```\nx\n```", ""},
      {"a fence in a list item", "- item\n\n  ```\n  code", "  ```"},
      {"a list item that opens a fence", "- ```\n  x", "  ```"},
      {"an HTML comment in a nested list item", "1. a\n   - <!--", "     -->"},
      {"a fence in a quote", "> ```\n> x", ""},
      {"a fence after a quote", "> q\n```", "```"},
      {"a fence indented by a tab is code", "\t```", ""},
      {"a fence after a paragraph line indented 4", "p\n    ```", ""},
      {"a backtick in a fence's info string", "``` a`b\nx", ""},
      {"an open HTML comment", "<!-- note", "-->"},
      {"an open <pre>", "<pre>\nx", "</pre>"},
      {"an open <script>", "<script>x", "</script>"},
      {"an open processing instruction", "<?php", "?>"},
      {"an open declaration", "<!DOCTYPE html", ">"},
      {"an open CDATA section", "<![CDATA[ x", "]]>"},
      {"a fence inside raw HTML", "<span>\n```", ""},
      {"a fence after a paragraph and a tag", "text\n<span>\n```", "```"},
      {"a table without pipes", "a | b\n--|--\nx | y", ""},
      {"a table with pipes", "| a |\n|---|\n| x |", ""},
      {"indented code", "    code", ""},
      {"a setext heading", "Title\n=====", ""},
      {"a thematic break", "***", ""},
      {"a hard break at the end", "text\\", ""},
      {"a lone carriage return", "first\rsecond", ""},
      {"CRLF line ends", "a\r\nb\r\n", ""},
      {"trailing blank lines", "a\n\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanMarkdownBlocks(c.description).closer, c.closer) << c.name;
    expectTableWhole(c.description, c.name);
  }
}

// Descriptions made of pieces that open, close and nest blocks, at random (the same ones on every run).
TEST(DescriptionClosedOff, RandomDescriptionsLeaveTheTableWhole) {
  if (!testing::haveRenderer()) GTEST_SKIP() << testing::kNoRenderer;
  const std::vector<std::string> pieces = {
      "text",         "> q",    ">",      "- item",  "* ",      "1. one", "2) two",  "  ",     "    code",
      "\t",           "```",    "````",   "~~~",     "``` x`",  "   ```", "- ```",   "> ```",  "<!--",
      "-->",          "<pre>",  "</pre>", "<div>",   "<span>",  "<?",     "?>",      "<!X",    ">",
      "<![CDATA[",    "]]>",    "a | b",  "--|--",   "|-|",     "| x |",  "",        "***",    "===",
      "---",          "\\",     "|",      "  - ```", "1.  ```", ">- ```", "> > ```", "-\t```", "10. <!--",
      "<pre>x</pre>", "</div>", "a|b|c",  "-|-|-",
  };
  std::mt19937 random(27);
  for (int n = 0; n < 150; ++n) {
    std::string description;
    const int lines = 1 + static_cast<int>(random() % 6);
    for (int l = 0; l < lines; ++l) {
      if (l) description += '\n';
      description += pieces[random() % pieces.size()];
      if (random() % 3 == 0) description += pieces[random() % pieces.size()];
    }
    expectTableWhole(description, "random description " + ::testing::PrintToString(description));
  }
}

}  // namespace
}  // namespace quillmark
