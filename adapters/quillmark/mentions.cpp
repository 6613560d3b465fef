// Silencing mentions in what Quillmark writes, and reading them back.
#include "adapters/quillmark/mentions.h"

namespace quillmark {
namespace {

constexpr std::string_view kJoiner = "\xe2\x80\x8d";  // U+200D ZERO WIDTH JOINER

// ASCII only, tested byte by byte: the last byte of "é" does not count, so the mention in "é@bob"
// is silenced.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string silenceMentions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '@' && i + 1 < text.size() && isAlnum(text[i + 1]) && (i == 0 || !isAlnum(text[i - 1]))) {
      out += kJoiner;
    }
  }
  return out;
}

std::string unsilenceMentions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Joiners elsewhere, such as inside an emoji, are kept.
    if (text[i] != '@') continue;
    while (text.substr(i + 1, kJoiner.size()) == kJoiner) i += kJoiner.size();
  }
  return out;
}

}  // namespace quillmark
