// Line grammar, level words and the fallback of the output relay.
#include "adapters/vextrel-capture/relay.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vextrel {
namespace {

// Groups 1 and 2 of a matching line, and where its message (group 3) starts.
struct Bracket {
  std::string_view extras, level;
  std::size_t messageAt;
};

// Latin-1 classes of the grammar: every byte is one character, so lines that are not valid UTF-8 match
// like any other. \w is a letter, digit or underscore; \s is a blank, tab, line feed, form feed or
// carriage return (not a vertical tab).
bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool spaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Matches the line grammar "^\[([\w]*?)\s*(\w+)\]\s(.*)$" against `text`, which holds no line feed,
// with leftmost-first submatches, by reading it once (a regular-expression engine took most of the
// relay's time for its submatches; the relay's tests hold this reading to the expression itself).
// Inside the brackets only word and space characters are allowed: one run of words, one run of spaces
// and one run of words, the last one not empty. With spaces in between, group 1 is the first run (it
// cannot take less, as a space would then stand before "]"); without them, group 1 takes as few
// characters as still let the line match: none, and group 2 is the whole word. After "]" comes one
// space character, and "(.*)$" takes any rest of a text without line feeds.
std::optional<Bracket> matchGrammar(std::string_view text) {
  if (text.empty() || text[0] != '[') return std::nullopt;  // most lines of a build
  std::size_t i = 1;
  auto run = [&](bool (*in)(char)) {
    std::size_t from = i;
    while (i < text.size() && in(text[i])) ++i;
    return text.substr(from, i - from);
  };
  std::string_view first = run(wordChar);
  std::string_view spaces = run(spaceChar);
  std::string_view second = run(wordChar);
  if (i + 1 >= text.size() || text[i] != ']' || !spaceChar(text[i + 1])) return std::nullopt;
  if (!second.empty()) return Bracket{first, second, i + 2};
  if (spaces.empty() && !first.empty()) return Bracket{{}, first, i + 2};
  return std::nullopt;
}

// The entry for `text` (line feeds removed), made from `parsed`: the default logger with
// external_parsed=true. On success `text` has been moved into the entry; when the level word is not a
// level, `text` is left as it was and there is no entry.
std::optional<kit::log::Entry> parseText(std::string& text, const kit::log::Entry& parsed) {
  std::optional<Bracket> b = matchGrammar(text);
  std::optional<kit::log::Level> level = b ? kit::log::levelNamed(b->level) : kit::log::Level::kInfo;
  if (!level) return std::nullopt;
  kit::log::Entry e = parsed;
  e.level = *level;
  if (!b) {
    e.message = std::move(text);
    return e;
  }
  if (!b->extras.empty()) e.fields.insert_or_assign("extras", std::string(b->extras));
  text.erase(0, b->messageAt);
  e.message = std::move(text);
  return e;
}

// Removes every CSI sequence from `line`: ESC "[", parameter bytes (0x30 to 0x3F), intermediate bytes
// (0x20 to 0x2F) and one final byte (0x40 to 0x7E). Colours, erase-line and cursor moves are all of
// that form. A sequence cut short by the line end, and other escape sequences, stay.
void stripControlSequences(std::string& line) {
  if (std::memchr(line.data(), '\x1b', line.size()) == nullptr) return;  // most lines
  auto in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && in(line[j], 0x30, 0x3f)) ++j;
      while (j < line.size() && in(line[j], 0x20, 0x2f)) ++j;
      if (j < line.size() && in(line[j], 0x40, 0x7e)) {
        i = j + 1;
        continue;
      }
    }
    line[kept++] = line[i++];
  }
  line.resize(kept);
}

// The entry that relays `line`: the parsed entry, or, when the bracket names no level, the line as it
// is through the default logger at the stream's level. Control sequences are left out first.
kit::log::Entry relayEntry(bool fromError, std::string line, const kit::log::Entry& parsed) {
  stripControlSequences(line);
  // The writer hands over each line with its one line feed at the end and no other; taken off here and
  // put back for the fallback, so the line is not copied.
  const bool lineEnd = !line.empty() && line.back() == '\n';
  if (lineEnd) line.pop_back();
  if (auto entry = parseText(line, parsed)) return std::move(*entry);
  if (lineEnd) line.push_back('\n');
  const kit::log::Entry& d = kit::log::Default();
  return kit::log::Entry{d.logger, d.fields, d.time,
                         fromError ? kit::log::Level::kError : kit::log::Level::kInfo, std::move(line)};
}

// Relays the lines of one read of a stream: their entries go out together, so that each output writes
// them with one write.
void relayLines(bool fromError, std::vector<std::string>& lines) {
  const kit::log::Entry parsed = kit::log::WithField("external_parsed", true);
  thread_local std::vector<kit::log::Entry> entries;  // kept for its capacity: a reader thread's batches
  struct Clear {
    ~Clear() { entries.clear(); }  // also when logging throws
  } clear;
  for (std::string& line : lines) entries.push_back(relayEntry(fromError, std::move(line), parsed));
  kit::log::LogEntries(entries);
}

}  // namespace

kit::base::Result<kit::log::Entry> parse(std::string_view logLine) {
  std::string text(logLine);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  if (auto e = parseText(text, kit::log::WithField("external_parsed", true))) return std::move(*e);
  return kit::log::ParseLevel(matchGrammar(text)->level).error();
}

std::unique_ptr<kit::log::LogWriter> newLogWriter(bool fromError, std::chrono::milliseconds progress) {
  auto w = kit::log::NewLoggerWriter(kit::log::LogBatchHandler(
      [fromError](std::vector<std::string>& lines) { relayLines(fromError, lines); }));
  w->showProgress(progress);
  return w;
}

}  // namespace vextrel
