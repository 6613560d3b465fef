// Mentions that notify no one: an `@name` or `@org/team` that GitHub would link in what Quillmark writes
// gets a zero-width joiner (U+200D) after the `@`, so GitHub links and notifies nobody, and what is read
// back loses it again. Only where GitHub links mentions: in text, table cells and raw HTML outside its tags,
// never in code spans, code blocks or link targets (inline links, autolinks, bare URLs, reference
// definitions), so code and links are posted as they are. The entity forms of `@` (`&#64;`, `&#x40;`,
// `&commat;`) count as `@`.
// Used by the comment format (reporter, description, heads, cells) and by keeping bodies within GitHub's
// size limit (a "string" comment, a description cut short).
// Pure functions that give new texts; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// `text`, markdown blocks (a comment, a table's description), with a zero-width joiner after every `@` that
// starts a mention: one followed by a letter or digit and not preceded by one (an e-mail address stays as
// it is). A text silenced already comes back unchanged.
std::string silenceMentions(std::string_view text);

// The same for a text that markdown reads as inline text only: a table's head or cell, a heading's text.
std::string silenceInlineMentions(std::string_view text);

// `text` without the zero-width joiners that follow an `@` or one of its entity forms.
std::string unsilenceMentions(std::string_view text);

}  // namespace quillmark
