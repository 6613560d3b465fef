// Line grammar, level words and the fallback of the output relay.
#include "adapters/vextrel-capture/relay.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "adapters/vextrel-capture/secret_mask.h"

namespace vextrel {
namespace {

// The line grammar, with leftmost-first submatches: group 1 takes as few characters as still let the
// line match. Latin-1, so that every byte is one character and lines that are not valid UTF-8 match
// like any other.
const RE2& lineGrammar() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(R"(^\[([\w]*?)\s*(\w+)\]\s(.*)$)", opts);
  }();
  return *re;
}

// Groups 1 and 2 of a matching line, and where its message (group 3) starts.
struct bracket {
  std::string_view extras, level;
  std::size_t messageAt;
};

// Matches the grammar against `text`, which holds no line feed. Inside the brackets the grammar allows
// only word and space characters, so in a matching line the first "]" closes them and the message is
// everything after it and one more character; and as "." takes every character but the line feed,
// "(.*)$" takes any rest of such a text. So the same pattern matched against the text up to that
// character gives the same answer and the same groups 1 and 2 as against the whole text, at a cost
// that does not grow with the message.
std::optional<bracket> matchGrammar(std::string_view text) {
  if (text.empty() || text[0] != '[') return std::nullopt;  // most lines of a build
  std::size_t close = text.find(']');
  if (close == std::string_view::npos || close + 1 >= text.size()) return std::nullopt;
  re2::StringPiece extras, level, rest;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), close + 2), lineGrammar(), &extras, &level, &rest)) {
    return std::nullopt;
  }
  return bracket{{extras.data(), extras.size()}, {level.data(), level.size()}, close + 2};
}

// The default logger's fields plus external_parsed=true.
kit::log::Entry parsedEntry() { return kit::log::WithField("external_parsed", true); }

// The entry for `text` (line feeds removed). On success `text` has been moved into the entry; when the
// level word is not a level, `text` is left as it was.
kit::Result<kit::log::Entry> parseText(std::string& text) {
  kit::log::Entry e = parsedEntry();
  std::optional<bracket> b = matchGrammar(text);
  if (!b) {
    e.level = kit::log::Level::Info;
    e.message = std::move(text);
    return e;
  }
  auto level = kit::log::ParseLevel(b->level);
  if (!level) return level.error();
  e.level = *level;
  if (!b->extras.empty()) e.fields.insert_or_assign("extras", std::string(b->extras));
  text.erase(0, b->messageAt);
  e.message = std::move(text);
  return e;
}

void relayLine(bool fromError, const secretMask& secrets, std::string line) {
  secrets.apply(line);
  // The writer hands over each line with its one line feed at the end; taken off here and put back
  // for the fallback, so the line is not copied.
  const bool lineEnd = !line.empty() && line.back() == '\n';
  if (lineEnd) line.pop_back();
  if (line.find('\n') != std::string::npos) {  // not from the writer: the general way
    if (lineEnd) line.push_back('\n');
    auto entry = parse(line);
    if (entry) return kit::log::LogEntry(std::move(*entry));
  } else {
    auto entry = parseText(line);
    if (entry) return kit::log::LogEntry(std::move(*entry));
    if (lineEnd) line.push_back('\n');
  }
  kit::log::Default().Log(fromError ? kit::log::Level::Error : kit::log::Level::Info, std::move(line));
}

}  // namespace

kit::Result<kit::log::Entry> parse(std::string_view logLine) {
  std::string text(logLine);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return parseText(text);
}

std::unique_ptr<kit::log::LogWriter> newLogWriter(bool fromError, std::vector<std::string> secrets) {
  auto mask = std::make_shared<const secretMask>(secrets);
  return kit::log::NewLoggerWriter([fromError, mask = std::move(mask)](std::string line) {
    relayLine(fromError, *mask, std::move(line));
  });
}

}  // namespace vextrel
