// Mentions silenced where GitHub would link them and nowhere else: code, link targets and e-mail addresses
// are posted as they are, the entity forms of "@" are silenced too, and what is read back loses the mark.
// Checked against GitHub's renderer: silencing changes no code and no link, and leaves no mention in text.
#include "adapters/quillmark/mentions.h"

#include <gtest/gtest.h>

#include <random>

#include "adapters/quillmark/tests/renderer.h"

namespace quillmark {
namespace {

using testing::kJoiner;
using testing::MarkdownNode;

// `s` with each "Z" as a joiner, for readable expectations.
std::string z(std::string s) {
  for (std::size_t p = s.find('Z'); p != std::string::npos; p = s.find('Z', p)) s.replace(p, 1, kJoiner);
  return s;
}

TEST(SilenceMentions, OnlyWhereGitHubLinksThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // Z: a joiner
  } cases[] = {
      {"text", "ping @team and @octo-org/security", "ping @Zteam and @Zocto-org/security"},
      {"an e-mail address", "mail me@example.com", "mail me@example.com"},
      {"a code span", "use `@Override` and @x", "use `@Override` and @Zx"},
      {"a longer code span", "`` a ` @x `` @y", "`` a ` @x `` @Zy"},
      {"an unclosed code span", "`@x", "`@Zx"},
      {"a fenced block, a suggestion", "```suggestion\n@Override\n```\n@a",
       "```suggestion\n@Override\n```\n@Za"},
      {"an indented block", "    @Override", "    @Override"},
      {"an indented line that continues a paragraph", "text\n    @x", "text\n    @Zx"},
      {"a link's target", "[core](https://www.npmjs.com/package/@babel/core \"@t\")",
       "[core](https://www.npmjs.com/package/@babel/core \"@t\")"},
      {"a link's text", "[@team](https://x.example)", "[@Zteam](https://x.example)"},
      {"no link without its opener", "x](@team)", "x](@Zteam)"},
      {"no link with a bad title", "[x](@team oops)", "[x](@Zteam oops)"},
      {"no link around a link", "[a [b](c) d](@team)", "[a [b](c) d](@Zteam)"},
      {"an image around a link", "![a [b](c) d](@img)", "![a [b](c) d](@img)"},
      {"an autolink", "<https://x.example/@y> <me@x.example>", "<https://x.example/@y> <me@x.example>"},
      {"a bare URL", "see https://www.npmjs.com/package/@babel/core",
       "see https://www.npmjs.com/package/@babel/core"},
      {"a www link", "see www.npmjs.com/package/@types/node", "see www.npmjs.com/package/@types/node"},
      {"no URL without a host", "https://@team", "https://@Zteam"},
      {"a reference definition", "[ref]: https://x.example/@y\n\n@a", "[ref]: https://x.example/@y\n\n@Za"},
      {"entity forms", "&#64;octocat &#x40;team &commat;org &#0064;a &#X40;b",
       "&#64;Zoctocat &#x40;Zteam &commat;Zorg &#0064;Za &#X40;Zb"},
      {"entity forms in code", "`&#64;x`", "`&#64;x`"},
      {"an entity that is no @", "&#65;x &#x41;x &#64x", "&#65;x &#x41;x &#64x"},
      {"an escaped @", "\\@team", "\\@Zteam"},
      {"an escaped entity", "\\&#64;team", "\\&#64;team"},
      {"raw HTML", "<span title=\"@x\">@y</span>", "<span title=\"@x\">@Zy</span>"},
      {"an HTML block", "<div>\n@team\n</div>", "<div>\n@Zteam\n</div>"},
      {"quotes and lists", "> @a\n- @b", "> @Za\n- @Zb"},
      {"a table's cells, split before code", "| a | b |\n|---|---|\n| `x | @y` |",
       "| a | b |\n|---|---|\n| `x | @Zy` |"},
      {"silenced already", z("@Zteam"), z("@Zteam")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(silenceMentions(c.in), z(c.out)) << c.name;
    EXPECT_EQ(unsilenceMentions(silenceMentions(c.in)), unsilenceMentions(c.in)) << c.name;
  }
  // Inline text (heads, cells, the reporter) has no blocks: four spaces are no code there.
  EXPECT_EQ(silenceInlineMentions("    @x `@y`"), z("    @Zx `@y`"));
  EXPECT_EQ(unsilenceMentions(z("@Za &commat;Zb @ZZc")), "@a &commat;b @c");
}

// Whether the two trees are the same but for joiners in text, and raw HTML, which may differ.
bool sameButJoiners(const MarkdownNode& silenced, const MarkdownNode& plain) {
  if (silenced.name != plain.name || silenced.attrs != plain.attrs) return false;
  if (silenced.name == "html_block" || silenced.name == "html_inline") return true;
  if (silenced.name == "text" ? testing::withoutJoiners(silenced.literal) != plain.literal
                              : silenced.literal != plain.literal) {
    return false;
  }
  if (silenced.children.size() != plain.children.size()) return false;
  for (std::size_t i = 0; i < plain.children.size(); ++i) {
    if (!sameButJoiners(silenced.children[i], plain.children[i])) return false;
  }
  return true;
}

bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The mentions GitHub would link in the text of `node`, outside links and code: "@" and a letter or
// digit, not after a word character, in the text that adjacent text nodes make together.
void linkedMentions(const MarkdownNode& node, std::vector<std::string>& found) {
  std::string run;
  auto scan = [&] {
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
      if (run[i] == '@' && isWord(run[i + 1]) && run[i + 1] != '_' && (i == 0 || !isWord(run[i - 1])))
        found.push_back(run);
    }
    run.clear();
  };
  for (const auto& c : node.children) {
    if (c.name == "text" || c.name == "softbreak" || c.name == "linebreak") {
      run += c.text();
      continue;
    }
    scan();
    if (c.name != "link" && c.name != "image" && c.name != "code" && c.name != "code_block" &&
        c.name != "html_block" && c.name != "html_inline")
      linkedMentions(c, found);
  }
  scan();
}

void expectSilencedAsRendered(const std::string& text) {
  auto plain = testing::renderMarkdown(text);
  auto silenced = testing::renderMarkdown(silenceMentions(text));
  ASSERT_TRUE(plain && silenced);
  EXPECT_TRUE(sameButJoiners(*silenced, *plain))
      << "code or a link changed: " << ::testing::PrintToString(text);
  std::vector<std::string> left;
  linkedMentions(*silenced, left);
  EXPECT_TRUE(left.empty()) << "a mention links: " << ::testing::PrintToString(text) << " in "
                            << ::testing::PrintToString(left);
}

// Texts made at random of mentions and of what makes code, links and blocks: silencing changes no code or
// link target, and leaves no mention that GitHub would link.
TEST(SilenceMentions, AsGitHubRendersThem) {
  if (!testing::haveRenderer()) GTEST_SKIP() << testing::kNoRenderer;
  const std::vector<std::string> pieces = {
      "@team",
      "@o/t",
      "@",
      "`",
      "``",
      "\n```\n",
      "[",
      "]",
      "](",
      "(",
      ")",
      " \"t\"",
      "https://x.example/",
      "www.a.example/",
      "&#64;",
      "&#x40;",
      "&commat;",
      "<",
      ">",
      "<a href=\"",
      "\"",
      "    ",
      "\n",
      "\n\n",
      "> ",
      "- ",
      "|",
      "\n|-|-|\n",
      "\\",
      " ",
      "x",
      "[r]: ",
      "e@mail.example",
      "_",
      "*",
      "<div>",
      "<!--",
  };
  std::mt19937 random(64);
  for (int n = 0; n < 150; ++n) {
    std::string text;
    const int count = 4 + static_cast<int>(random() % 12);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    expectSilencedAsRendered(text);
  }
}

}  // namespace
}  // namespace quillmark
