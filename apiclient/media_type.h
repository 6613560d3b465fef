// Parsing a Content-Type header into its media type: type and subtype lower-cased, parameters checked
// and dropped. Used by DoReq to choose the decoder of an answer. A pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::apiclient {

// "Application/JSON; charset=utf-8" -> "application/json". Errors: "mime: no media type" (also for an
// empty value), "mime: expected slash after first token", "mime: expected token after slash",
// "mime: unexpected content after media subtype", "mime: invalid media parameter",
// "mime: duplicate parameter name".
base::Result<std::string> ParseMediaType(std::string_view value);

}  // namespace kit::apiclient
