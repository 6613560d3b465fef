// Mentions that notify no one: `@name` and `@org/team` in what Quillmark writes get a zero-width joiner
// (U+200D) after the `@`, so GitHub links and notifies nobody, and what is read back loses it again.
// Used by the comment format (reporter, description, heads, cells) and by posting ("string" comments).
// Pure functions that give new texts; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// `text` with a zero-width joiner after every `@` that starts a mention: one followed by a letter or digit
// and not preceded by one (an e-mail address stays as it is). A text silenced already comes back unchanged.
std::string silenceMentions(std::string_view text);

// `text` without the zero-width joiners that follow an `@`.
std::string unsilenceMentions(std::string_view text);

}  // namespace quillmark
