// Line grammar, level words and the fallback of the output relay.
#include "adapters/vextrel-capture/relay.h"

#include <re2/re2.h>

#include <algorithm>

namespace vextrel {
namespace {

// Matched against the whole line with leftmost-first submatches: group 1 takes as few characters as
// still let the line match. Latin-1, so that every byte is one character and lines that are not valid
// UTF-8 match like any other.
const RE2& lineGrammar() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(R"(^\[([\w]*?)\s*(\w+)\]\s(.*)$)", opts);
  }();
  return *re;
}

// The default logger's fields plus external_parsed=true.
kit::log::Entry parsedEntry() { return kit::log::WithField("external_parsed", true); }

// The entry of a line that does not match the grammar: info, the whole text (line feeds removed).
kit::log::Entry infoEntry(std::string text) {
  kit::log::Entry e = parsedEntry();
  e.level = kit::log::Level::Info;
  e.message = std::move(text);
  return e;
}

void removeLineFeeds(std::string& text) { text.erase(std::remove(text.begin(), text.end(), '\n'), text.end()); }

void relayLine(bool fromError, const std::vector<std::string>& secrets, std::string line) {
  if (!secrets.empty()) line = maskSecrets(std::move(line), secrets);
  if (line.empty() || line[0] != '[') {
    // Cannot match, so cannot fall back either: the line itself becomes the message, without a copy.
    removeLineFeeds(line);
    kit::log::LogEntry(infoEntry(std::move(line)));
    return;
  }
  auto entry = parse(line);
  if (entry) {
    kit::log::LogEntry(std::move(*entry));
    return;
  }
  kit::log::Default().Log(fromError ? kit::log::Level::Error : kit::log::Level::Info, std::move(line));
}

}  // namespace

kit::Result<kit::log::Entry> parse(std::string_view logLine) {
  std::string text(logLine);
  removeLineFeeds(text);
  re2::StringPiece extras, level, message;
  // A line that does not start with "[" cannot match; most lines of a build are such lines.
  if (text.empty() || text[0] != '[' || !RE2::FullMatch(text, lineGrammar(), &extras, &level, &message)) {
    return infoEntry(std::move(text));
  }
  auto lvl = kit::log::ParseLevel(std::string_view(level.data(), level.size()));
  if (!lvl) return lvl.error();
  kit::log::Entry e = parsedEntry();
  e.level = *lvl;
  if (!extras.empty()) e.fields.insert_or_assign("extras", std::string(extras.data(), extras.size()));
  e.message.assign(message.data(), message.size());
  return e;
}

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  return text;
}

std::unique_ptr<kit::log::LogWriter> newLogWriter(bool fromError, std::vector<std::string> secrets) {
  // Longer secrets first, so that one that contains another is masked whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return kit::log::NewLoggerWriter(
      [fromError, secrets = std::move(secrets)](std::string line) { relayLine(fromError, secrets, std::move(line)); });
}

}  // namespace vextrel
