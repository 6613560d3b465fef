// Hiding the user information of URLs inside a text (`https://user:secret@host/` becomes
// `https://***@host/`), for every message that may show a configured URL: a transport error, a command
// line; and what a message may show of a configured URL that does not parse, whose user information
// cannot be told apart. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kit::base {

// `text` with the user information of every URL in it replaced by `***`. A URL is `scheme://` (letters,
// digits, `+`, `-`, `.`); its user information is what comes before the last `@` that precedes the first
// `/`, `?`, `#`, white space or control character after the `://`. Texts without user information come back
// unchanged.
std::string HideUserInfo(std::string_view text);

// The scheme and host of a configured URL that does not parse, as "https://host.example" (the host alone
// when no scheme is found), so that a message can name it without the credentials it may carry: the host
// is what follows the last "@" (or the scheme's slashes, or backslashes, when there is none) up to the
// next ":", "/", "\\", "?" or "#" or the end, when it looks like a host name or an address; no port, path
// or anything else. "" when no host can be found.
std::string SchemeAndHost(std::string_view value);

// How a message names a configured URL that does not parse: "https://host.example (scheme and host
// only)", or "(a value that does not parse as a URL)" when no host can be found.
std::string UnparsedURLText(std::string_view value);

// What a message about a configured URL that does not parse adds to name where it came from: "(check
// <key>)", and, when the value holds an "@", what a user name or password in it must look like.
std::string UnparsedURLNote(std::string_view key, std::string_view value);
// The URL `url` without its user information (`https://user:secret@host/` becomes `https://host/`), by
// the same reading of a URL; a URL without any comes back unchanged.
std::string WithoutUserInfo(std::string_view url);

}  // namespace kit::base
