// URLs as the API client handles them: parsing a base URL and a request path (a URL reference), joining
// and cleaning paths, and application/x-www-form-urlencoded query and form encoding.
// Used by the API client's request building and its form encoder. Pure functions over values, safe from
// any thread; a URL is a plain value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kit::apiclient {

// A parsed URL or URL reference, its parts as they were written. Escapes in the path are kept: an escaped
// "/" or "." ("%2F", "%2E") is data, never a separator or a dot segment.
struct URL {
  std::string Scheme;    // lower case; "" for a reference that has none
  std::string User;      // escaped user name, "" for none
  std::string Password;  // escaped password, "" for none
  bool HasPassword = false;
  std::string Host;      // "host", "host:port" or "[v6addr]:port"; "" when there is no authority
  std::string Path;      // escaped: "/api/repos/a%20b"
  std::string RawQuery;  // escaped, without the "?"

  // The URL as sent: scheme, credentials, host, escaped path and query (a fragment is never sent).
  std::string String() const;
};

// Parses an absolute URL (scheme and host). The error is the parser's reason.
base::Result<URL> ParseURL(const std::string& raw);

// Parses a URL reference: an absolute URL, "//host/path", or a path with an optional query and fragment.
// The error is the parser's reason, e.g. `invalid URL escape "%zz"`.
base::Result<URL> ParseReference(const std::string& raw);

// `base` and `ref` joined with "/" and cleaned: duplicate slashes collapsed, "." and ".." segments
// resolved (".." stops at the root) and a trailing slash removed.
std::string JoinPath(std::string_view base, std::string_view ref);

// The rooted, cleaned form of `path` ("/" for an empty path): base::CleanPath of the path under "/".
std::string CleanPath(std::string_view path);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The name=value pairs of an escaped query, in order; pairs that do not decode are dropped.
QueryPairs ParseQuery(std::string_view raw);

// Escapes `s` as one application/x-www-form-urlencoded component (a blank becomes "+").
std::string QueryEscape(std::string_view s);

// The pairs encoded as application/x-www-form-urlencoded, joined with "&", names in ascending byte
// order and the values of one name in their given order.
std::string EncodeForm(QueryPairs pairs);

}  // namespace kit::apiclient
