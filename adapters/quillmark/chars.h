// The bytes of a text as the markdown readers here (markdown_blocks.*, mentions.*) test them: ASCII letters
// and digits only, and the byte at a position, NUL past the end. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark {

inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The byte at `i`, or NUL past the end.
inline char at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

}  // namespace quillmark
