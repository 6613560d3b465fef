// Reading the blocks of a markdown text, line by line, as GitHub's renderer does: containers (block
// quotes, list items) are matched first, then new blocks are opened, then the rest of the line goes to
// the innermost block or continues a paragraph lazily.
#include "adapters/quillmark/markdown_blocks.h"

#include <algorithm>
#include <optional>

#include "adapters/quillmark/chars.h"
#include "base/text.h"

namespace quillmark {
namespace {

constexpr int kTabStop = 4;
constexpr int kCodeIndent = 4;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\0'; }
// The renderer's white space inside a line, the line end included.
bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
// The table extension's white space, which never takes a line end.
bool isTableSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Whether `s` holds `word` at `pos`, ignoring ASCII case.
bool holdsFold(std::string_view s, std::size_t pos, std::string_view word) {
  return pos <= s.size() && kit::base::equalFoldASCII(s.substr(pos, word.size()), word);
}

enum class Type {
  kDocument,
  kBlockQuote,
  kList,
  kItem,
  kParagraph,
  kHeading,
  kBreak,
  kTable,
  kFenced,
  kIndented,
  kHTML
};

struct ListData {
  bool ordered = false;
  char marker = 0;  // the bullet, or the delimiter after an ordered item's number
  int markerOffset = 0;
  int padding = 0;
};

struct Block {
  Type type = Type::kDocument;
  ListData list;          // lists and items
  bool hasChild = false;  // items: whether a block was opened inside
  char fenceChar = 0;     // fenced code
  std::size_t fenceLength = 0;
  std::size_t fenceOffset = 0;
  int htmlType = 0;     // raw HTML: the kind of its start, 1 to 7
  std::string htmlTag;  // kind 1: the tag that opened it
  std::size_t block = 0;
  std::string lastLine;           // paragraphs: their last line from its first non-blank, with its line end
  std::size_t lastLineIndex = 0;  // paragraphs: that line, as an index into the result
};

bool canContain(Type parent, Type child) {
  switch (parent) {
    case Type::kDocument:
    case Type::kBlockQuote:
    case Type::kItem:
      return child != Type::kItem;
    case Type::kList:
      return child == Type::kItem;
    default:
      return false;
  }
}

bool acceptsLines(Type t) {
  return t == Type::kParagraph || t == Type::kHeading || t == Type::kFenced || t == Type::kIndented;
}

// Table rows as the table extension reads them: cells between unescaped "|", the outer ones optional.
std::size_t scanCell(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '|') {
      i += 2;
    } else if (s[i] != '|' && s[i] != '\r' && s[i] != '\n' && s[i] != '\0') {
      ++i;
    } else {
      break;
    }
  }
  return i - pos;
}

std::size_t scanCellEnd(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || s[pos] != '|') return 0;
  std::size_t i = pos + 1;
  while (i < s.size() && isTableSpace(s[i])) ++i;
  return i - pos;
}

// White space and a line end at `pos`.
std::size_t scanRowEnd(std::string_view s, std::size_t pos) {
  std::size_t j = pos;
  while (j < s.size() && isTableSpace(s[j])) ++j;
  if (j < s.size() && s[j] == '\r') ++j;
  if (j >= s.size() || s[j] != '\n') return 0;
  return j + 1 - pos;
}

// The number of cells of the row that fills `line` (ended by "\n"), or none when it is no row.
std::optional<int> cellCount(std::string_view line) {
  int columns = 0;
  std::size_t offset = scanCellEnd(line, 0);
  while (offset < line.size()) {
    std::size_t cell = scanCell(line, offset);
    std::size_t pipe = scanCellEnd(line, offset + cell);
    if (cell || pipe) ++columns;
    offset += cell + pipe;
    if (!pipe) {
      offset += scanRowEnd(line, offset);
      break;
    }
  }
  if (offset != line.size() || columns == 0) return std::nullopt;
  return columns;
}

// A delimiter row ("|---|:-:|", "--|--", ":-:") filling the rest of the line from `pos`.
bool scanTableStart(std::string_view s, std::size_t pos) {
  auto inlineSpace = [&](std::size_t& i) {
    while (i < s.size() && isTableSpace(s[i])) ++i;
  };
  auto marker = [&](std::size_t i) -> std::optional<std::size_t> {
    inlineSpace(i);
    if (i < s.size() && s[i] == ':') ++i;
    if (i >= s.size() || s[i] != '-') return std::nullopt;
    while (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == ':') ++i;
    inlineSpace(i);
    return i;
  };
  std::size_t i = pos;
  if (i < s.size() && s[i] == '|') ++i;
  auto first = marker(i);
  if (!first) return false;
  i = *first;
  while (i < s.size() && s[i] == '|') {
    auto next = marker(i + 1);
    if (!next) {
      ++i;  // a trailing pipe
      break;
    }
    i = *next;
  }
  inlineSpace(i);
  return i + 1 == s.size() && s[i] == '\n';
}

// Block starts, each at `pos` in a line that ends in "\n".
std::size_t atxHeadingStart(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  while (i < s.size() && s[i] == '#' && i - pos < 7) ++i;
  std::size_t level = i - pos;
  if (level < 1 || level > 6) return 0;
  if (s[i] == '\n') return level + 1;
  if (!isSpaceOrTab(s[i])) return 0;
  while (isSpaceOrTab(s[i])) ++i;
  return i - pos;
}

// The run of three or more backticks or tildes at `pos` that a fence is made of; 0 when there is none.
std::size_t fenceRun(std::string_view s, std::size_t pos) {
  char c = s[pos];
  if (c != '`' && c != '~') return 0;
  std::size_t i = pos;
  while (s[i] == c) ++i;
  return i - pos >= 3 ? i - pos : 0;
}

std::size_t openCodeFence(std::string_view s, std::size_t pos) {
  std::size_t n = fenceRun(s, pos);
  if (n && s[pos] == '`' && s.find('`', pos + n) != std::string_view::npos) return 0;
  return n;
}

std::size_t closeCodeFence(std::string_view s, std::size_t pos) {
  std::size_t n = fenceRun(s, pos);
  std::size_t i = pos + n;
  while (isSpaceOrTab(s[i])) ++i;
  return n && s[i] == '\n' ? n : 0;
}

int setextLine(std::string_view s, std::size_t pos) {
  char c = s[pos];
  if (c != '=' && c != '-') return 0;
  std::size_t i = pos;
  while (s[i] == c) ++i;
  while (isSpaceOrTab(s[i])) ++i;
  if (s[i] != '\n') return 0;
  return c == '=' ? 1 : 2;
}

bool thematicBreak(std::string_view s, std::size_t pos) {
  char c = s[pos];
  if (c != '*' && c != '-' && c != '_') return false;
  int n = 0;
  std::size_t i = pos;
  for (; s[i] != '\n'; ++i) {
    if (s[i] == c) {
      ++n;
    } else if (!isSpaceOrTab(s[i])) {
      return false;
    }
  }
  return n >= 3;
}

constexpr std::string_view kBlockTags[] = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "section",  "source",     "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

// The kind of raw HTML that starts at `pos` (1 to 6; 7 is told by htmlBlockStart7), or 0; `tag` is the
// tag of kind 1.
int htmlBlockStart(std::string_view s, std::size_t pos, std::string& tag) {
  if (s[pos] != '<') return 0;
  for (std::string_view t : {"script", "pre", "style"}) {
    if (holdsFold(s, pos + 1, t)) {
      char after = at(s, pos + 1 + t.size());
      if (isSpaceChar(after) || after == '>') {
        tag = std::string(t);
        return 1;
      }
    }
  }
  if (s.substr(pos, 4) == "<!--") return 2;
  if (s.substr(pos, 2) == "<?") return 3;
  if (at(s, pos + 1) == '!' && at(s, pos + 2) >= 'A' && at(s, pos + 2) <= 'Z') return 4;
  if (s.substr(pos, 9) == "<![CDATA[") return 5;
  std::size_t name = pos + 1 + (at(s, pos + 1) == '/' ? 1 : 0);
  for (std::string_view t : kBlockTags) {
    if (!holdsFold(s, name, t)) continue;
    std::size_t after = name + t.size();
    char c = at(s, after);
    if (isSpaceChar(c) || c == '>' || (c == '/' && at(s, after + 1) == '>')) return 6;
  }
  return 0;
}

// Kind 7: a whole open or closing tag, and nothing but white space after it on the line.
bool htmlBlockStart7(std::string_view s, std::size_t pos) {
  if (s[pos] != '<') return false;
  std::size_t i = pos + 1;
  auto tagName = [&]() {
    if (!isAlpha(s[i])) return false;
    while (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '-') ++i;
    return true;
  };
  auto spaces = [&]() {
    std::size_t from = i;
    while (isSpaceChar(s[i]) && s[i] != '\n') ++i;
    return i > from;
  };
  if (s[i] == '/') {
    ++i;
    if (!tagName()) return false;
    spaces();
    if (s[i] != '>') return false;
    ++i;
  } else {
    if (!tagName()) return false;
    for (;;) {
      std::size_t before = i;
      if (!spaces()) break;
      char c = s[i];
      if (!(isAlpha(c) || c == '_' || c == ':')) {
        i = before;
        break;
      }
      while (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '_' || s[i] == ':' || s[i] == '.' || s[i] == '-') ++i;
      std::size_t afterName = i;
      spaces();
      if (s[i] != '=') {
        i = afterName;
        continue;
      }
      ++i;
      spaces();
      if (s[i] == '\'' || s[i] == '"') {
        char q = s[i];
        std::size_t close = s.find(q, i + 1);
        if (close == std::string_view::npos || close + 1 >= s.size()) return false;
        i = close + 1;
      } else {
        std::size_t from = i;
        while (!isSpaceChar(s[i]) && s[i] != '"' && s[i] != '\'' && s[i] != '=' && s[i] != '<' &&
               s[i] != '>' && s[i] != '`' && s[i] != '\0')
          ++i;
        if (i == from) return false;
      }
    }
    spaces();
    if (s[i] == '/') ++i;
    if (s[i] != '>') return false;
    ++i;
  }
  while (s[i] == ' ' || s[i] == '\t' || s[i] == '\f') ++i;
  return s[i] == '\n';
}

bool htmlBlockEnds(std::string_view s, std::size_t pos, int type) {
  std::string_view rest = s.substr(pos);
  switch (type) {
    case 1:
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (holdsFold(rest, i, "</script>") || holdsFold(rest, i, "</pre>") || holdsFold(rest, i, "</style>"))
          return true;
      }
      return false;
    case 2:
      return rest.find("-->") != std::string_view::npos;
    case 3:
      return rest.find("?>") != std::string_view::npos;
    case 4:
      return rest.find('>') != std::string_view::npos;
    case 5:
      return rest.find("]]>") != std::string_view::npos;
    default:
      return false;
  }
}

std::string htmlCloser(const Block& b) {
  switch (b.htmlType) {
    case 1:
      return "</" + b.htmlTag + ">";
    case 2:
      return "-->";
    case 3:
      return "?>";
    case 4:
      return ">";
    case 5:
      return "]]>";
    default:
      return "";
  }
}

class Scanner {
 public:
  MarkdownBlocks run(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      line_.assign(text.substr(start, end - start));
      std::replace(line_.begin(), line_.end(), '\0', '\x01');  // the renderer reads NUL as U+FFFD
      line_ += '\n';
      rec_ = MarkdownLine{start, end, start, LineKind::kOther, 0};
      processLine();
      out_.lines.push_back(rec_);
      if (end == text.size()) break;
      start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    out_.closer = closer();
    return std::move(out_);
  }

 private:
  // What closes the innermost open block when a blank line and a line at the left margin would not: a
  // fence or raw HTML ended only by its marker, at the top level or in list items alone (which go on over
  // a blank line); inside a quote the blank line ends the quote and what it holds. Indented as far as the
  // list items' content.
  std::string closer() const {
    const Block& leaf = open_.back();
    if (leaf.type != Type::kFenced && !(leaf.type == Type::kHTML && leaf.htmlType <= 5)) return "";
    std::size_t indent = 0;
    for (std::size_t i = 1; i + 1 < open_.size(); ++i) {
      if (open_[i].type == Type::kItem) {
        indent += static_cast<std::size_t>(open_[i].list.markerOffset + open_[i].list.padding);
      } else if (open_[i].type != Type::kList) {
        return "";
      }
    }
    std::string line(indent, ' ');
    return leaf.type == Type::kFenced ? line.append(leaf.fenceLength, leaf.fenceChar)
                                      : line + htmlCloser(leaf);
  }

  char peek(std::size_t pos) const { return pos < line_.size() ? line_[pos] : '\0'; }

  void findFirstNonspace() {
    int charsToTab = kTabStop - (column_ % kTabStop);
    firstNonspace_ = offset_;
    int column = column_;
    for (char c; (c = peek(firstNonspace_)) != '\0';) {
      if (c == ' ') {
        ++firstNonspace_;
        ++column;
        if (--charsToTab == 0) charsToTab = kTabStop;
      } else if (c == '\t') {
        ++firstNonspace_;
        column += charsToTab;
        charsToTab = kTabStop;
      } else {
        break;
      }
    }
    indent_ = column - column_;
    blank_ = isLineEnd(peek(firstNonspace_));
  }

  // Moves `count` bytes on, or `count` columns when `columns` (a tab may then be taken in part).
  void advance(std::size_t count, bool columns) {
    int n = static_cast<int>(count);
    for (char c; n > 0 && (c = peek(offset_)) != '\0';) {
      if (c == '\t') {
        int charsToTab = kTabStop - (column_ % kTabStop);
        if (columns) {
          partialTab_ = charsToTab > n;
          int step = std::min(n, charsToTab);
          column_ += step;
          offset_ += partialTab_ ? 0 : 1;
          n -= step;
        } else {
          partialTab_ = false;
          column_ += charsToTab;
          ++offset_;
          --n;
        }
      } else {
        partialTab_ = false;
        ++offset_;
        ++column_;
        --n;
      }
    }
  }

  std::size_t addChild(std::size_t parent, Type type) {
    open_.resize(parent + 1);  // unmatched blocks end here
    while (!canContain(open_.back().type, type)) open_.pop_back();
    if (open_.back().type == Type::kItem) open_.back().hasChild = true;
    Block b;
    b.type = type;
    b.block = nextBlock_++;
    open_.push_back(std::move(b));
    return open_.size() - 1;
  }

  bool itemContinues(const Block& item) {
    if (indent_ >= item.list.markerOffset + item.list.padding) {
      advance(static_cast<std::size_t>(item.list.markerOffset + item.list.padding), true);
      return true;
    }
    if (blank_ && item.hasChild) {
      advance(firstNonspace_ - offset_, false);
      return true;
    }
    return false;
  }

  // The list marker at `pos` ("-", "*", "+", "1.", "1)"): its length, or 0.
  std::size_t listMarker(std::size_t pos, bool interruptsParagraph, ListData& data) {
    std::size_t i = pos;
    char c = peek(i);
    auto contentFollows = [&](std::size_t j) {
      while (isSpaceOrTab(peek(j))) ++j;
      return !isLineEnd(peek(j));
    };
    if (c == '*' || c == '-' || c == '+') {
      ++i;
      if (!isSpaceChar(peek(i))) return 0;
      if (interruptsParagraph && !contentFollows(i)) return 0;
      data.ordered = false;
      data.marker = c;
    } else if (isDigit(c)) {
      long start = 0;
      int digits = 0;
      do {
        start = start * 10 + (peek(i) - '0');
        ++i;
        ++digits;
      } while (digits < 9 && isDigit(peek(i)));
      if (interruptsParagraph && start != 1) return 0;
      c = peek(i);
      if (c != '.' && c != ')') return 0;
      ++i;
      if (!isSpaceChar(peek(i))) return 0;
      if (interruptsParagraph && !contentFollows(i)) return 0;
      data.ordered = true;
      data.marker = c;
    } else {
      return 0;
    }
    return i - pos;
  }

  // Whether the open table takes this line as a row.
  bool tableContinues() const {
    return cellCount(std::string_view(line_).substr(firstNonspace_)).has_value();
  }

  // The open paragraph at `p` becomes a table when this line is a delimiter row with as many cells as its
  // last line, its head row; the paragraph's lines before that stay a paragraph. (The renderer reads the
  // head row from the whole paragraph, but a row ends at every line end, so only the last line counts.)
  bool openTable(std::size_t p) {
    if (!scanTableStart(line_, firstNonspace_)) return false;
    auto marker = cellCount(std::string_view(line_).substr(firstNonspace_));
    Block& para = open_[p];
    auto head = cellCount(para.lastLine);
    if (!marker || !head || *head != *marker) return false;
    out_.lines[para.lastLineIndex].kind = LineKind::kTableRow;
    para.type = Type::kTable;
    return true;
  }

  void processLine() {
    offset_ = 0;
    column_ = 0;
    partialTab_ = false;

    // The open blocks that this line continues.
    std::size_t i = 1;
    for (; i < open_.size(); ++i) {
      Block& b = open_[i];
      findFirstNonspace();
      bool matched = true;
      switch (b.type) {
        case Type::kBlockQuote:
          matched = indent_ <= 3 && peek(firstNonspace_) == '>';
          if (matched) {
            advance(static_cast<std::size_t>(indent_) + 1, true);
            if (isSpaceOrTab(peek(offset_))) advance(1, true);
          }
          break;
        case Type::kItem:
          matched = itemContinues(b);
          break;
        case Type::kFenced:
          if (indent_ <= 3 && peek(firstNonspace_) == b.fenceChar &&
              closeCodeFence(line_, firstNonspace_) >= b.fenceLength) {
            open_.resize(i);  // the closing fence ends the line
            rec_.kind = LineKind::kCode;
            rec_.content = rec_.begin + firstNonspace_;
            return;
          }
          for (std::size_t k = b.fenceOffset; k > 0 && isSpaceOrTab(peek(offset_)); --k) advance(1, true);
          break;
        case Type::kIndented:
          if (indent_ >= kCodeIndent) {
            advance(kCodeIndent, true);
          } else if (blank_) {
            advance(firstNonspace_ - offset_, false);
          } else {
            matched = false;
          }
          break;
        case Type::kHTML:
          matched = b.htmlType <= 5 || !blank_;
          break;
        case Type::kParagraph:
          matched = !blank_;
          break;
        case Type::kTable:
          matched = tableContinues();
          break;
        case Type::kHeading:
        case Type::kBreak:
          matched = false;
          break;
        default:
          break;
      }
      if (!matched) break;
    }
    const bool allMatched = i == open_.size();
    const std::size_t lastMatched = i - 1;
    std::size_t container = lastMatched;

    // New blocks that this line opens.
    bool handled = false;  // the line is decided: a table row, a delimiter row, an underline, a break
    bool maybeLazy = open_.back().type == Type::kParagraph;
    Type contType = open_[container].type;
    while (contType != Type::kFenced && contType != Type::kIndented && contType != Type::kHTML) {
      findFirstNonspace();
      const bool indented = indent_ >= kCodeIndent;
      const char c = peek(firstNonspace_);
      std::size_t matched = 0;
      std::string tag;
      ListData data;
      int htmlType = 0;
      if (!indented && c == '>') {
        advance(firstNonspace_ + 1 - offset_, false);
        if (isSpaceOrTab(peek(offset_))) advance(1, true);
        container = addChild(container, Type::kBlockQuote);
      } else if (!indented && (matched = atxHeadingStart(line_, firstNonspace_))) {
        advance(firstNonspace_ + matched - offset_, false);
        container = addChild(container, Type::kHeading);
      } else if (!indented && (matched = openCodeFence(line_, firstNonspace_))) {
        std::size_t fenceOffset = firstNonspace_ - offset_;
        container = addChild(container, Type::kFenced);
        open_[container].fenceChar = c;
        open_[container].fenceLength = matched;
        open_[container].fenceOffset = fenceOffset;
        advance(firstNonspace_ + matched - offset_, false);
      } else if (!indented && ((htmlType = htmlBlockStart(line_, firstNonspace_, tag)) ||
                               (contType != Type::kParagraph && htmlBlockStart7(line_, firstNonspace_) &&
                                (htmlType = 7)))) {
        container = addChild(container, Type::kHTML);
        open_[container].htmlType = htmlType;
        open_[container].htmlTag = tag;
      } else if (!indented && contType == Type::kParagraph && setextLine(line_, firstNonspace_)) {
        open_.resize(container);  // the paragraph is a heading now, and ends with this line
        handled = true;
        break;
      } else if (!indented && !(contType == Type::kParagraph && !allMatched) &&
                 thematicBreak(line_, firstNonspace_)) {
        container = addChild(container, Type::kBreak);
        open_.pop_back();
        handled = true;
        break;
      } else if ((!indented || contType == Type::kList) && indent_ < 4 &&
                 (matched = listMarker(firstNonspace_, contType == Type::kParagraph, data))) {
        advance(firstNonspace_ + matched - offset_, false);
        const std::size_t saveOffset = offset_;
        const int saveColumn = column_;
        const bool savePartialTab = partialTab_;
        while (column_ - saveColumn <= 5 && isSpaceOrTab(peek(offset_))) advance(1, true);
        const int spaces = column_ - saveColumn;
        if (spaces >= 5 || spaces < 1 || isLineEnd(peek(offset_))) {
          data.padding = static_cast<int>(matched) + 1;
          offset_ = saveOffset;
          column_ = saveColumn;
          partialTab_ = savePartialTab;
          if (spaces > 0) advance(1, true);
        } else {
          data.padding = static_cast<int>(matched) + spaces;
        }
        data.markerOffset = indent_;
        const Block& cont = open_[container];
        if (cont.type != Type::kList || cont.list.ordered != data.ordered ||
            cont.list.marker != data.marker) {
          container = addChild(container, Type::kList);
          open_[container].list = data;
        }
        container = addChild(container, Type::kItem);
        open_[container].list = data;
      } else if (indented && !maybeLazy && !blank_) {
        advance(kCodeIndent, true);
        container = addChild(container, Type::kIndented);
      } else if (!indented && contType == Type::kParagraph && openTable(container)) {
        rec_.kind = LineKind::kOther;
        handled = true;
        break;
      } else if (!indented && contType == Type::kTable && !blank_) {
        rec_.kind = LineKind::kTableRow;
        rec_.block = nextBlock_++;
        rec_.content = rec_.begin + firstNonspace_;
        handled = true;
        break;
      } else {
        break;
      }
      if (acceptsLines(open_[container].type)) break;
      contType = open_[container].type;
      maybeLazy = false;
    }
    if (handled) {
      open_.resize(std::min(open_.size(), container + 1));
      return;
    }

    // The rest of the line: to the innermost block, or lazily to an open paragraph.
    findFirstNonspace();
    if (open_.size() - 1 != lastMatched && container == lastMatched && !blank_ &&
        open_.back().type == Type::kParagraph) {
      addParagraphLine(open_.back());
      return;
    }
    open_.resize(container + 1);
    Block& b = open_[container];
    switch (b.type) {
      case Type::kFenced:
      case Type::kIndented:
        rec_.kind = LineKind::kCode;
        rec_.content = rec_.begin + offset_;
        return;
      case Type::kHTML:
        rec_.kind = LineKind::kHTML;
        rec_.content = rec_.begin + offset_;
        if (htmlBlockEnds(line_, firstNonspace_, b.htmlType)) open_.pop_back();
        return;
      default:
        break;
    }
    if (blank_) return;
    if (b.type == Type::kHeading) {
      rec_.kind = LineKind::kText;
      rec_.block = b.block;
      rec_.content = rec_.begin + firstNonspace_;
      open_.pop_back();  // a heading is one line
      return;
    }
    if (b.type != Type::kParagraph) container = addChild(container, Type::kParagraph);
    addParagraphLine(open_[container]);
  }

  void addParagraphLine(Block& para) {
    rec_.kind = LineKind::kText;
    rec_.block = para.block;
    rec_.content = rec_.begin + firstNonspace_;
    para.lastLineIndex = out_.lines.size();
    para.lastLine.assign(line_, firstNonspace_);
  }

  std::string line_;  // the line being read, ended by "\n"
  MarkdownLine rec_;
  std::size_t offset_ = 0;
  int column_ = 0;
  bool partialTab_ = false;
  std::size_t firstNonspace_ = 0;
  int indent_ = 0;
  bool blank_ = false;
  std::vector<Block> open_{Block{}};  // the document and its open blocks, outermost first
  std::size_t nextBlock_ = 1;
  MarkdownBlocks out_;
};

}  // namespace

MarkdownBlocks scanMarkdownBlocks(std::string_view text) { return Scanner().run(text); }

}  // namespace quillmark
