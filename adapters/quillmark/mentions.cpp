// Silencing mentions in what Quillmark writes, where markdown would show them as text, and reading them
// back.
#include "adapters/quillmark/mentions.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "adapters/quillmark/chars.h"
#include "adapters/quillmark/markdown_blocks.h"
#include "base/text.h"

namespace quillmark {
namespace {

constexpr std::string_view kJoiner = "\xe2\x80\x8d";  // U+200D ZERO WIDTH JOINER
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Searches one text for what ends a construct ("-->", a closing quote), remembering its answers: the scan
// asks from positions that only grow, so a text full of constructs never closed is searched through once
// for each end marker, not once for each construct.
class Finder {
 public:
  explicit Finder(std::string_view s) : s_(s) {}

  // Where `needle` next stands at or after `from`; npos when nowhere.
  std::size_t find(std::string_view needle, std::size_t from) {
    auto& [asked, found] = found_.try_emplace(std::string(needle), kNone, kNone).first->second;
    if (asked != kNone && asked <= from && (found == std::string_view::npos || found >= from)) return found;
    asked = from;
    found = s_.find(needle, from);
    return found;
  }

  // Where a link title that opens at `open` and is never closed was found to run on to the end of the
  // text: a later one that opens with the same character runs on too (it starts, as this one did, right
  // after a character that is no backslash, so it reads the same escapes).
  std::size_t& unclosedTitle(char open) { return unclosed_[open == '"' ? 0 : open == '\'' ? 1 : 2]; }

 private:
  std::string_view s_;
  std::map<std::string, std::pair<std::size_t, std::size_t>> found_;
  std::size_t unclosed_[3] = {kNone, kNone, kNone};
};

// The length of one of `@`'s entity forms at `i` ("&#64;", "&#x40;", "&commat;", leading zeros allowed),
// or 0.
std::size_t atEntity(std::string_view s, std::size_t i) {
  if (at(s, i) != '&') return 0;
  if (s.substr(i, 8) == "&commat;") return 8;
  if (at(s, i + 1) != '#') return 0;
  std::size_t j = i + 2;
  const bool hex = at(s, j) == 'x' || at(s, j) == 'X';
  if (hex) ++j;
  const std::size_t digits = j;
  unsigned value = 0;
  for (;;) {
    const int v = kit::base::hexValue(at(s, j));
    const int d = hex || v < 10 ? v : -1;
    if (d < 0 || j - digits >= (hex ? 6u : 7u)) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    ++j;
  }
  if (j == digits || at(s, j) != ';' || value != 0x40) return 0;
  return j + 1 - i;
}

// Whether what follows an `@` at `after` makes it an e-mail address that GitHub links ("x.y@host.name"):
// letters, digits, "-", "_" and "." before a letter or digit, at least one such ".", no other "@", and a
// letter or "." last.
bool emailDomain(std::string_view s, std::size_t after) {
  std::size_t j = after;
  int dots = 0;
  for (;; ++j) {
    char c = at(s, j);
    if (isAlnum(c) || c == '-' || c == '_') continue;
    if (c == '.' && isAlnum(at(s, j + 1))) {
      ++dots;
      continue;
    }
    if (c == '@') return false;
    break;
  }
  return j > after && dots > 0 && (isAlpha(s[j - 1]) || s[j - 1] == '.');
}

// Whether an `@` (or its entity form) at [from, after) starts a mention: a letter or digit follows it,
// none comes before it, and it is not the "@" of an e-mail address GitHub links ("first.last@host.name").
bool startsMention(std::string_view s, std::size_t from, std::size_t after) {
  if (!isAlnum(at(s, after))) return false;
  if (from == 0) return true;
  const char before = s[from - 1];
  if (isAlnum(before)) return false;
  return !((before == '.' || before == '+' || before == '-' || before == '_') && emailDomain(s, after));
}

// An `@` or one of its entity forms at `i`: marks the position after it when it starts a mention, and gives
// its length (0 when there is none at `i`).
std::size_t markMention(std::string_view s, std::size_t i, std::vector<std::size_t>& marks) {
  std::size_t n = s[i] == '@' ? 1 : atEntity(s, i);
  if (n && startsMention(s, i, i + n)) marks.push_back(i + n);
  return n;
}

// Spaces and tabs with at most one line end among them, from `i`.
std::size_t linkSpace(std::string_view s, std::size_t i) {
  bool lineEnd = false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || (s[i] == '\n' && !lineEnd))) {
    lineEnd = lineEnd || s[i] == '\n';
    ++i;
  }
  return i;
}

// A link destination at `i`: "<...>" or a run without blanks and with balanced parentheses. Its end, or
// kNone.
std::size_t linkDestination(std::string_view s, std::size_t i, bool mayBeEmpty) {
  if (at(s, i) == '<') {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] == '\\' && j + 1 < s.size()) {
        ++j;
      } else if (s[j] == '>') {
        return j + 1;
      } else if (s[j] == '<' || s[j] == '\n') {
        return kNone;
      }
    }
    return kNone;
  }
  // As GitHub reads it: up to a blank or an unmatched ")", parentheses nested at most 32 deep (an open one
  // left unmatched at a blank is taken too).
  int depth = 0;
  std::size_t j = i;
  while (j < s.size()) {
    char c = s[j];
    if (c == '\\' && j + 1 < s.size() && isPunct(s[j + 1])) {
      j += 2;
    } else if (c == '(') {
      if (++depth > 32) return kNone;
      ++j;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
      ++j;
    } else if (isSpace(c)) {
      if (j == i) return kNone;
      break;
    } else {
      ++j;
    }
  }
  if (j >= s.size() || (j == i && !mayBeEmpty)) return kNone;
  return j;
}

// A link title at `i` ("...", '...' or (...)): its end, or kNone.
std::size_t linkTitle(std::string_view s, std::size_t i, Finder* finder = nullptr) {
  char open = at(s, i);
  char close = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return kNone;
  std::size_t* unclosed = finder ? &finder->unclosedTitle(open) : nullptr;
  if (unclosed && *unclosed != kNone && *unclosed <= i) return kNone;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\' && j + 1 < s.size()) {
      ++j;
    } else if (s[j] == close) {
      return j + 1;
    } else if (open == '(' && s[j] == '(') {
      return kNone;
    }
  }
  if (unclosed) *unclosed = i;
  return kNone;
}

// The end of an inline link's "(destination "title")" at `i`, or kNone.
std::size_t inlineLinkTail(std::string_view s, std::size_t i, Finder& finder) {
  std::size_t j = linkSpace(s, i + 1);
  if (at(s, j) == ')') return j + 1;
  std::size_t dest = linkDestination(s, j, false);
  if (dest == kNone) return kNone;
  j = linkSpace(s, dest);
  if (j > dest && (at(s, j) == '"' || at(s, j) == '\'' || at(s, j) == '(')) {
    std::size_t title = linkTitle(s, j, &finder);
    if (title == kNone) return kNone;
    j = linkSpace(s, title);
  }
  return at(s, j) == ')' ? j + 1 : kNone;
}

// The end of an autolink ("<scheme:...>", "<name@host>") or a raw HTML tag at `i`, or kNone.
std::size_t angleSpan(std::string_view s, std::size_t i, Finder& finder) {
  std::size_t j = i + 1;
  // <scheme:...>
  if (isAlpha(at(s, j))) {
    std::size_t k = j + 1;
    while (isAlnum(at(s, k)) || at(s, k) == '+' || at(s, k) == '.' || at(s, k) == '-') ++k;
    if (at(s, k) == ':' && k - j >= 2 && k - j <= 32) {
      std::size_t e = k + 1;
      while (e < s.size() && static_cast<unsigned char>(s[e]) > ' ' && s[e] != '<' && s[e] != '>') ++e;
      if (at(s, e) == '>') return e + 1;
    }
  }
  // <name@host>
  {
    std::size_t k = j;
    constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    while (isAlnum(at(s, k)) || (at(s, k) != '\0' && kLocal.find(at(s, k)) != std::string_view::npos)) ++k;
    if (k > j && at(s, k) == '@') {
      std::size_t e = k + 1;
      while (isAlnum(at(s, e)) || at(s, e) == '-' || at(s, e) == '.') ++e;
      if (e > k + 1 && at(s, e) == '>') return e + 1;
    }
  }
  // Comments, processing instructions, declarations, CDATA.
  auto until = [&](std::size_t from, std::string_view end) {
    std::size_t e = finder.find(end, from);
    return e == std::string_view::npos ? kNone : e + end.size();
  };
  if (s.substr(i, 4) == "<!--") return until(i + 4, "-->");
  if (at(s, j) == '?') return until(j + 1, "?>");
  if (s.substr(i, 9) == "<![CDATA[") return until(i + 9, "]]>");
  if (at(s, j) == '!' && isAlpha(at(s, j + 1))) return until(j + 1, ">");
  // Open and closing tags.
  const bool closing = at(s, j) == '/';
  if (closing) ++j;
  if (!isAlpha(at(s, j))) return kNone;
  while (isAlnum(at(s, j)) || at(s, j) == '-') ++j;
  if (closing) {
    while (isSpace(at(s, j))) ++j;
    return at(s, j) == '>' ? j + 1 : kNone;
  }
  for (;;) {
    std::size_t k = j;
    while (isSpace(at(s, k))) ++k;
    if (k == j || !(isAlpha(at(s, k)) || at(s, k) == '_' || at(s, k) == ':')) break;
    while (isAlnum(at(s, k)) || at(s, k) == '_' || at(s, k) == ':' || at(s, k) == '.' || at(s, k) == '-') ++k;
    j = k;
    while (isSpace(at(s, k))) ++k;
    if (at(s, k) != '=') continue;
    ++k;
    while (isSpace(at(s, k))) ++k;
    char q = at(s, k);
    if (q == '"' || q == '\'') {
      std::size_t e = finder.find(std::string_view(&q, 1), k + 1);
      if (e == std::string_view::npos) return kNone;
      j = e + 1;
    } else {
      std::size_t e = k;
      constexpr std::string_view kNotUnquoted = "\"'=<>`";
      while (e < s.size() && !isSpace(s[e]) && kNotUnquoted.find(s[e]) == std::string_view::npos) ++e;
      if (e == k) return kNone;
      j = e;
    }
  }
  while (isSpace(at(s, j))) ++j;
  if (at(s, j) == '/') ++j;
  return at(s, j) == '>' ? j + 1 : kNone;
}

// The end of a bare URL that GitHub links at `i` ("https://host.name/...", "www.host/..."), or kNone.
// Only clear cases count: a URL taken for one here is always linked, so a mention is never left alone in
// text that only looks like a URL.
std::size_t bareURL(std::string_view s, std::size_t i) {
  std::size_t j = kNone;
  char before = i == 0 ? ' ' : s[i - 1];
  const bool www = s.substr(i, 4) == "www.";
  if (www && (isSpace(before) || before == '*' || before == '_' || before == '~' || before == '(')) {
    j = i + 4;
  } else if (!isAlpha(before)) {
    for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
      if (kit::base::equalFoldASCII(s.substr(i, scheme.size()), scheme)) {
        j = i + scheme.size();
        break;
      }
    }
  }
  if (j == kNone) return kNone;
  // A host name: letters, digits and hyphens, at least two labels (after "www." one will do).
  std::size_t dots = www ? 1 : 0;
  std::size_t k = j;
  for (;;) {
    std::size_t label = k;
    while (isAlnum(at(s, k)) || at(s, k) == '-') ++k;
    if (k == label || !isAlnum(s[label])) return kNone;
    if (at(s, k) != '.' || !isAlnum(at(s, k + 1))) break;
    ++dots;
    ++k;
  }
  if (dots == 0) return kNone;
  while (k < s.size() && !isSpace(s[k]) && s[k] != '<') ++k;
  return k;
}

// The positions in inline text `s` after which a joiner silences a mention.
void markInline(std::string_view s, std::vector<std::size_t>& marks) {
  Finder finder(s);
  // The backtick runs of the text, by length: a code span closes at the next run as long as the one that
  // opens it, which each length's cursor finds without searching the text again.
  std::map<std::size_t, std::vector<std::size_t>> runs;
  std::map<std::size_t, std::size_t> cursors;
  for (std::size_t j = s.find('`'); j != std::string_view::npos;) {
    std::size_t e = std::min(s.find_first_not_of('`', j), s.size());
    runs[e - j].push_back(j);
    j = s.find('`', e);
  }
  // "[" not closed yet: whether it opens an image ("!["), and whether it may still open a link (a link
  // inside makes every "[" before it plain text, as links hold no links).
  struct Opener {
    bool image;
    bool active;
  };
  std::vector<Opener> openers;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\\') {
      // An escaped "@" is still shown as "@"; other escaped punctuation is plain text.
      i += at(s, i + 1) != '@' && isPunct(at(s, i + 1)) ? 2 : 1;
    } else if (c == '`') {
      const std::size_t run = std::min(s.find_first_not_of('`', i), s.size());
      const std::size_t n = run - i;
      std::size_t close = kNone;
      if (auto same = runs.find(n); same != runs.end()) {
        std::size_t& k = cursors[n];
        while (k < same->second.size() && same->second[k] < run) ++k;
        if (k < same->second.size()) close = same->second[k] + n;
      }
      i = close == kNone ? run : close;  // a code span is left as it is
    } else if (c == '<') {
      std::size_t end = angleSpan(s, i, finder);
      i = end == kNone ? i + 1 : end;
    } else if (c == '[') {
      openers.push_back({i > 0 && s[i - 1] == '!', true});
      ++i;
    } else if (c == ']') {
      std::size_t end = kNone;
      if (!openers.empty()) {
        const Opener opener = openers.back();
        openers.pop_back();
        if (opener.active && at(s, i + 1) == '(') end = inlineLinkTail(s, i + 1, finder);
        if (end != kNone && !opener.image) {
          for (auto& o : openers) o.active = o.image && o.active;
        }
      }
      i = end == kNone ? i + 1 : end;  // a link's destination and title are left as they are
    } else if (std::size_t url = openers.empty() ? bareURL(s, i) : kNone; url != kNone) {
      // Inside a link's text, even one never closed, GitHub makes no URL a link.
      i = url;
    } else {
      i += std::max<std::size_t>(markMention(s, i, marks), 1);
    }
  }
}

// Marks inline text that is the piece [from, to) of `text`.
void markPiece(std::string_view text, std::size_t from, std::size_t to, std::vector<std::size_t>& marks) {
  const std::size_t first = marks.size();
  markInline(text.substr(from, to - from), marks);
  for (std::size_t m = first; m < marks.size(); ++m) marks[m] += from;
}

// Marks inline text made of `pieces` of `text` (the lines of one paragraph, joined by line feeds).
void markPieces(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& pieces,
                std::vector<std::size_t>& marks) {
  if (pieces.size() == 1) {
    markPiece(text, pieces[0].first, pieces[0].second, marks);
    return;
  }
  auto length = [&](std::size_t k) { return pieces[k].second - pieces[k].first; };
  std::string joined;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k) joined += '\n';
    joined += text.substr(pieces[k].first, length(k));
  }
  std::vector<std::size_t> local;
  markInline(joined, local);
  // The marks come in order: each is mapped into the piece it falls in, which starts at `start` in `joined`
  // (none falls on a line feed between pieces, as a mark is followed by a letter or digit).
  std::size_t k = 0;
  std::size_t start = 0;
  for (std::size_t l : local) {
    for (; k < pieces.size() && l > start + length(k); ++k) start += length(k) + 1;
    if (k < pieces.size() && l < start + length(k)) marks.push_back(pieces[k].first + (l - start));
  }
}

// Marks raw HTML: the text between its tags.
void markHTML(std::string_view text, std::size_t from, std::size_t to, std::vector<std::size_t>& marks) {
  std::string_view s = text.substr(0, to);
  Finder finder(s);
  for (std::size_t i = from; i < to;) {
    if (s[i] == '<') {
      std::size_t close = finder.find(">", i);
      i = close == std::string_view::npos ? to : close + 1;
    } else {
      i += std::max<std::size_t>(markMention(s, i, marks), 1);
    }
  }
}

// A link reference definition on one line ("[label]: destination "title""), which shows nothing.
bool isReferenceDefinition(std::string_view content) {
  const std::string ended = std::string(content) + "\n";
  const std::string_view line = ended;
  std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent > 3 || line[indent] != '[') return false;
  std::size_t j = indent + 1;
  bool text = false;
  for (; j < line.size() && line[j] != ']'; ++j) {
    if (line[j] == '[') return false;
    if (line[j] == '\\' && j + 1 < line.size()) ++j;
    text = text || !isSpace(line[j]);
  }
  if (j >= line.size() || !text || j - indent > 1000 || at(line, j + 1) != ':') return false;
  std::size_t k = j + 2;
  while (line[k] == ' ' || line[k] == '\t') ++k;
  std::size_t dest = linkDestination(line, k, false);
  if (dest == kNone) return false;
  k = dest;
  while (line[k] == ' ' || line[k] == '\t') ++k;
  if (line[k] != '\n' && k > dest) {
    std::size_t title = linkTitle(line, k);
    if (title == kNone) return false;
    k = title;
    while (line[k] == ' ' || line[k] == '\t') ++k;
  }
  return line[k] == '\n';
}

std::string withJoiners(std::string_view text, std::vector<std::size_t>& marks) {
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  std::string out;
  out.reserve(text.size() + marks.size() * kJoiner.size());
  std::size_t from = 0;
  for (std::size_t m : marks) {
    out.append(text, from, m - from);
    out += kJoiner;
    from = m;
  }
  out.append(text, from);
  return out;
}

}  // namespace

std::string silenceMentions(std::string_view text) {
  const MarkdownBlocks blocks = scanMarkdownBlocks(text);
  std::vector<std::size_t> marks;
  const auto& lines = blocks.lines;
  for (std::size_t i = 0; i < lines.size();) {
    const MarkdownLine& line = lines[i];
    if (line.kind == LineKind::kText) {
      std::size_t j = i;
      // Reference definitions open a paragraph; then comes its text.
      while (j < lines.size() && lines[j].kind == LineKind::kText && lines[j].block == line.block &&
             isReferenceDefinition(text.substr(lines[j].content, lines[j].end - lines[j].content)))
        ++j;
      std::vector<std::pair<std::size_t, std::size_t>> pieces;
      for (; j < lines.size() && lines[j].kind == LineKind::kText && lines[j].block == line.block; ++j)
        pieces.emplace_back(lines[j].content, lines[j].end);
      markPieces(text, pieces, marks);
      i = std::max(j, i + 1);
      continue;
    }
    if (line.kind == LineKind::kTableRow) {
      // Cells are read one by one: a "|" that is not escaped ends a cell, even inside backticks.
      std::size_t from = line.content;
      for (std::size_t p = line.content; p <= line.end; ++p) {
        if (p == line.end || (text[p] == '|' && (p == line.content || text[p - 1] != '\\'))) {
          markPiece(text, from, p, marks);
          from = p + 1;
        }
      }
    } else if (line.kind == LineKind::kHTML) {
      markHTML(text, line.content, line.end, marks);
    }
    ++i;
  }
  return withJoiners(text, marks);
}

std::string silenceInlineMentions(std::string_view text) {
  std::vector<std::size_t> marks;
  markInline(text, marks);
  return withJoiners(text, marks);
}

std::string unsilenceMentions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = text[i] == '@' ? 1 : atEntity(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    out.append(text, i, n);
    i += n;
    while (text.substr(i, kJoiner.size()) == kJoiner) i += kJoiner.size();
  }
  return out;
}

}  // namespace quillmark
