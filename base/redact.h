// Hiding the user information of URLs inside a text (`https://user:secret@host/` becomes
// `https://***@host/`), for every message that may show a configured URL: a URL that fails to parse, a
// transport error, a command line. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kit::base {

// `text` with the user information of every URL in it replaced by `***`. A URL is `scheme://` (letters,
// digits, `+`, `-`, `.`); its user information is what comes before the last `@` that precedes the first
// `/`, `?`, `#`, white space or control character after the `://`. Texts without user information come back
// unchanged.
std::string HideUserInfo(std::string_view text);

// The URL `url` without its user information (`https://user:secret@host/` becomes `https://host/`), by
// the same reading of a URL; a URL without any comes back unchanged.
std::string WithoutUserInfo(std::string_view url);

}  // namespace kit::base
