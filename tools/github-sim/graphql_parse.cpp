/*
 * Turns one GraphQL operation into a tree of fields by recursive descent, in one forward pass
 * without backtracking. Document reads the optional head, then Selections calls itself for nested
 * braces while Skip clears what separates the tokens. A failing step returns false and leaves the
 * position where it stopped, which Document puts into the error. Arguments stay raw text in the
 * tree; HasArg, StringArg and IntArg search that text by regular expression.
 */
#include "tools/github-sim/graphql_parse.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cctype>

namespace github_sim {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  GqlParse Document() {
    GqlParse out;
    Skip();
    // The head may be missing: `{ a }` goes straight to the selections and counts as a query.
    if (IsNameStart()) {
      std::string keyword = Name();
      if (keyword != "query" && keyword != "mutation") return Fail(out, keyword);
      out.doc.mutation = keyword == "mutation";
      Skip();
      if (IsNameStart()) Name();  // the operation's name
      Skip();
      if (Peek() == '(') {
        if (!Args(nullptr)) return Fail(out, "(");
      }
    }
    Skip();
    if (!Selections(out.doc.selections)) return Fail(out, Token());
    Skip();
    if (pos_ != text_.size()) return Fail(out, Token());
    return out;
  }

 private:
  // Gives '\0' at the end of the text, which is neither a name nor a bracket, so an unclosed `{`
  // ends in a failure instead of an endless loop.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool IsNameStart() const { return std::isalpha(static_cast<unsigned char>(Peek())) || Peek() == '_'; }

  // Needs pos_ inside the text. All movement goes through here so that line_ and lineStart_ stay
  // right: a field at offset 4 after a line end at offset 1 has lineStart_ 2 and so column 3.
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      lineStart_ = pos_ + 1;
    }
    ++pos_;
  }

  // Blanks, line ends, commas and comments separate tokens.
  void Skip() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Advance();
      } else if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
        Advance();
      } else {
        break;
      }
    }
  }

  std::string Name() {
    std::size_t from = pos_;
    while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_') Advance();
    return std::string(text_.substr(from, pos_ - from));
  }

  // Looks ahead without moving, so Fail still reports the token's first character.
  std::string Token() {
    if (pos_ >= text_.size()) return "end of file";
    if (IsNameStart()) {
      std::size_t end = pos_;
      while (end < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
        ++end;
      }
      return std::string(text_.substr(pos_, end - pos_));
    }
    return std::string(1, text_[pos_]);
  }

  // Reads a parenthesised argument list, keeping its inner text; strings may hold any bracket.
  bool Args(std::string* inner) {
    // Expects pos_ on the opening bracket, which the loop itself counts as depth 1. For `(input:
    // {id: "a)"})` the depth goes 1, 2, 1, 0, since the bracket in the string is passed over.
    std::size_t from = pos_ + 1;
    int depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        Advance();
        while (pos_ < text_.size() && text_[pos_] != '"') {
          // Steps over the backslash here and the escaped character below, so `\"` does not end
          // the string.
          if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) Advance();
          Advance();
        }
        if (pos_ >= text_.size()) return false;
      } else if (c == '(' || c == '{' || c == '[') {
        ++depth;
      } else if (c == ')' || c == '}' || c == ']') {
        if (--depth == 0) {
          if (c != ')') return false;
          if (inner != nullptr) *inner = std::string(text_.substr(from, pos_ - from));
          Advance();
          return true;
        }
      }
      Advance();
    }
    return false;
  }

  bool Selections(std::vector<GqlField>& into) {
    if (Peek() != '{') return false;
    Advance();
    Skip();
    if (Peek() == '}') return false;  // an empty selection set is not allowed
    while (Peek() != '}') {
      if (!IsNameStart()) return false;
      GqlField f;
      f.line = line_;
      f.column = static_cast<int>(pos_ - lineStart_) + 1;
      f.name = Name();
      Skip();
      // The colon decides whether the first name was an alias: `a: b` gives alias a and name b, a
      // plain `b` gives b for both.
      if (Peek() == ':') {
        Advance();
        Skip();
        if (!IsNameStart()) return false;
        f.alias = f.name;
        f.name = Name();
        Skip();
      } else {
        f.alias = f.name;
      }
      if (Peek() == '(') {
        if (!Args(&f.args)) return false;
        Skip();
      }
      if (Peek() == '{') {
        f.hasSelections = true;
        if (!Selections(f.selections)) return false;
        Skip();
      }
      into.push_back(std::move(f));
    }
    Advance();
    return true;
  }

  GqlParse& Fail(GqlParse& out, const std::string& token) {
    out.line = line_;
    out.column = static_cast<int>(pos_ - lineStart_) + 1;
    out.error = fmt::format("Parse error on \"{}\" at [{}, {}]", token, out.line, out.column);
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t lineStart_ = 0;
};

// Undoes the escapes of a GraphQL string literal (\" \\ \/ \b \f \n \r \t \uXXXX).
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp = 0;
        // i is on the `u`, so the last digit sits at i + 4. Without four hex digits the `u` alone
        // is kept and the characters after it are copied as they come.
        bool hex = i + 4 < s.size();
        for (std::size_t k = 1; hex && k <= 4; ++k) {
          int v =
              std::isxdigit(static_cast<unsigned char>(s[i + k]))
                  ? (std::isdigit(static_cast<unsigned char>(s[i + k])) ? s[i + k] - '0'
                                                                        : std::tolower(s[i + k]) - 'a' + 10)
                  : -1;
          hex = v >= 0;
          cp = cp * 16 + static_cast<unsigned>(v);
        }
        if (!hex) {
          out += e;
          break;
        }
        i += 4;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xc0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
          out += static_cast<char>(0xe0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        }
        break;
      }
      default:
        out += e;
        break;
    }
  }
  return out;
}

}  // namespace

GqlParse ParseGraphql(std::string_view text) { return Reader(text).Document(); }

bool HasArg(const std::string& args, const std::string& name) {
  // The name must start the text or follow a blank, comma, `(` or `{`, so a search for `id` does
  // not match `threadId:`.
  RE2 re(fmt::format(R"re((?:^|[\s,({{]){}\s*:)re", RE2::QuoteMeta(name)));
  return RE2::PartialMatch(args, re);
}

std::optional<std::string> StringArg(const std::string& args, const std::string& name) {
  // An escaped pair is matched as one unit, so `\"` stays inside the captured text. A value that
  // is not a quoted string gives nullopt, while `""` gives an empty string.
  RE2 re(fmt::format(R"re((?:^|[\s,({{]){}\s*:\s*"((?:[^"\\]|\\.)*)")re", RE2::QuoteMeta(name)));
  std::string raw;
  if (!RE2::PartialMatch(args, re, &raw)) return std::nullopt;
  return Unescape(raw);
}

std::optional<std::int64_t> IntArg(const std::string& args, const std::string& name) {
  // A number too large for 64 bits fails the conversion and gives nullopt, like a missing one.
  RE2 re(fmt::format(R"re((?:^|[\s,({{]){}\s*:\s*(-?\d+)\b)re", RE2::QuoteMeta(name)));
  std::int64_t value = 0;
  if (!RE2::PartialMatch(args, re, &value)) return std::nullopt;
  return value;
}

}  // namespace github_sim
