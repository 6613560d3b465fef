// Tests of the documentation's pages as they stand in the source tree: the README's state files are the
// example files, byte for byte (the programs' example tests run each of those files), every minimal example
// is shown there, the configuration reference names every key the programs read, every JSON block of a page
// is JSON, and every relative link of a page leads to a file, and to a heading of it when it names one.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "adapters/quillmark/state.h"
#include "adapters/vextrel-capture/state.h"
#include "sdk/adapter.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_DIR;

// A fenced code block of a page: its info string, its text (each line with its line feed, the fence's
// indentation taken off) and the line before it that is not blank.
struct CodeBlock {
  std::string info;
  std::string text;
  std::string lead;
  int line = 0;  // of the opening fence, from 1
};

// A page's lines, and which of them lie inside a fenced block (the fences included).
struct Page {
  std::vector<std::string> lines;
  std::vector<bool> fenced;
  std::vector<CodeBlock> blocks;
};

std::size_t indentOf(const std::string& line) { return line.find_first_not_of(' '); }

bool isFence(const std::string& line) {
  std::size_t at = indentOf(line);
  return at != std::string::npos && line.compare(at, 3, "```") == 0;
}

Page readPage(const fs::path& file) {
  Page page;
  std::string text = kit::testsupport::readFile(file.string());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    page.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  page.fenced.assign(page.lines.size(), false);
  std::string lead;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string& line = page.lines[i];
    if (!isFence(line)) {
      if (line.find_first_not_of(' ') != std::string::npos) lead = line;
      continue;
    }
    const std::size_t indent = indentOf(line);
    CodeBlock block{line.substr(indent + 3), "", lead, static_cast<int>(i + 1)};
    page.fenced[i] = true;
    for (++i; i < page.lines.size() && !isFence(page.lines[i]); ++i) {
      page.fenced[i] = true;
      block.text += page.lines[i].substr(std::min(indent, page.lines[i].size())) + "\n";
    }
    if (i < page.lines.size()) page.fenced[i] = true;
    page.blocks.push_back(std::move(block));
    lead.clear();
  }
  return page;
}

// `line` without its code spans, whose text is no markdown.
std::string withoutCodeSpans(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      out += line[i++];
      continue;
    }
    std::size_t ticks = std::min(line.find_first_not_of('`', i), line.size()) - i;
    std::size_t close = line.find(std::string(ticks, '`'), i + ticks);
    if (close == std::string::npos) {
      out += line.substr(i);
      break;
    }
    i = close + ticks;
  }
  return out;
}

// The targets of the links on `line`.
std::vector<std::string> linksOf(const std::string& line) {
  static const RE2 kLink(R"re(\[[^\]]*\]\(([^)\s]+)\))re");
  std::vector<std::string> targets;
  std::string text = withoutCodeSpans(line);
  re2::StringPiece rest(text);
  std::string target;
  while (RE2::FindAndConsume(&rest, kLink, &target)) targets.push_back(target);
  return targets;
}

// The anchors GitHub gives a page's headings: lower case, punctuation left out, blanks as hyphens, and a
// number after a repeated one.
std::set<std::string> anchorsOf(const Page& page) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string& line = page.lines[i];
    if (page.fenced[i] || line.empty() || line[0] != '#') continue;
    std::size_t at = line.find_first_not_of('#');
    if (at == std::string::npos || line[at] != ' ') continue;
    std::string anchor;
    for (unsigned char c : line.substr(at + 1)) {
      if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
        anchor += static_cast<char>(std::tolower(c));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    int n = seen[anchor]++;
    anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
  }
  return anchors;
}

// Every page of the source tree: its markdown files, but for build trees and hidden directories.
std::vector<fs::path> pages() {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.' || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".md") out.push_back(it->path());
  }
  return out;
}

std::string shown(const fs::path& file) { return fs::relative(file, kSource).string(); }

// The keys of a record's leaves, dotted from the record down ("github.repository.name"); for a list of
// records, the names of its elements' fields too ("uid").
void keysOf(const kit::base::TypeInfo& type, const std::string& prefix, std::set<std::string>& out) {
  for (const kit::base::FieldInfo& f : type.fields) {
    const std::string key = prefix + (prefix.empty() ? "" : ".") + std::string(f.objectKey());
    if (f.type->kind == kit::base::Kind::kRecord) {
      keysOf(*f.type, key, out);
      continue;
    }
    out.insert(key);
    if (f.type->kind == kit::base::Kind::kList && f.type->elem->kind == kit::base::Kind::kRecord) {
      for (const kit::base::FieldInfo& e : f.type->elem->fields) out.insert(std::string(e.objectKey()));
    }
  }
}

TEST(DocsTest, ReadmeStateFilesAreTheExamplesVerbatim) {
  const Page readme = readPage(kSource / "README.md");
  std::set<std::string> shownExamples;
  for (const CodeBlock& block : readme.blocks) {
    if (block.info != "json") continue;
    SCOPED_TRACE("README.md:" + std::to_string(block.line));
    std::string example;
    for (const std::string& target : linksOf(block.lead)) {
      if (target.rfind("examples/", 0) == 0 && target.ends_with(".json")) example = target;
    }
    if (example.empty()) {
      ADD_FAILURE() << "a state file is led by a link to its example file: " << block.lead;
      continue;
    }
    EXPECT_EQ(block.text, kit::testsupport::readFile((kSource / example).string()))
        << "the README shows " << example << " as it is";
    shownExamples.insert(example);
  }
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "examples")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with("minimal.json")) {
      EXPECT_TRUE(shownExamples.count(shown(entry.path())))
          << "the README shows every minimal example: " << shown(entry.path());
    }
  }
}

TEST(DocsTest, TheReferenceNamesEveryKey) {
  const std::string reference = kit::testsupport::readFile((kSource / "doc/configuration.md").string());
  std::set<std::string> keys;
  keysOf(kit::base::typeOf<quillmark::State>(), "", keys);
  keysOf(kit::base::typeOf<vextrel::State>(), "", keys);
  keysOf(kit::base::typeOf<kit::sdk::TravineOption>(), "", keys);
  ASSERT_TRUE(keys.count("github.repository.pull.number") && keys.count("uid") &&
              keys.count("travine.log.debug"));
  for (const std::string& key : keys) {
    EXPECT_NE(reference.find("| `" + key + "` |"), std::string::npos)
        << "doc/configuration.md has no table row for " << key;
  }
}

TEST(DocsTest, JSONBlocksAreJSON) {
  for (const fs::path& file : pages()) {
    for (const CodeBlock& block : readPage(file).blocks) {
      if (block.info != "json") continue;
      EXPECT_FALSE(nlohmann::json::parse(block.text, nullptr, false).is_discarded())
          << shown(file) << ":" << block.line << ": a json block that does not parse:\n"
          << block.text;
    }
  }
}

TEST(DocsTest, LinksLeadToFilesAndHeadings) {
  std::map<fs::path, std::set<std::string>> anchors;
  auto anchorsIn = [&](const fs::path& file) -> const std::set<std::string>& {
    auto it = anchors.find(file);
    if (it == anchors.end()) it = anchors.emplace(file, anchorsOf(readPage(file))).first;
    return it->second;
  };
  const std::vector<fs::path> all = pages();
  ASSERT_GT(all.size(), 5u) << "the pages of " << kSource;
  for (const fs::path& file : all) {
    const Page page = readPage(file);
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
      if (page.fenced[i]) continue;
      for (const std::string& target : linksOf(page.lines[i])) {
        if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
        const std::string where = shown(file) + ":" + std::to_string(i + 1) + ": " + target;
        const std::size_t hash = target.find('#');
        const std::string path = target.substr(0, hash);
        const fs::path linked = path.empty() ? file : (file.parent_path() / path).lexically_normal();
        if (!fs::exists(linked)) {
          ADD_FAILURE() << where << " leads to no file";
          continue;
        }
        if (hash == std::string::npos) continue;
        if (linked.extension() != ".md") {
          ADD_FAILURE() << where << " names a heading of a file that is no page";
          continue;
        }
        EXPECT_TRUE(anchorsIn(linked).count(target.substr(hash + 1))) << where << " names no heading there";
      }
    }
  }
}

}  // namespace
