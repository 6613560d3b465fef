// Opaque identifiers and time stamps in GitHub's forms: node ids, connection cursors, ISO 8601 times.
// Used by the state edits, the REST views and the GraphQL executor. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace github_sim {

// A node id such as "PRRT_kwDOAAAAAAAAABc": the kind prefix, then the number encoded in base64url.
std::string NodeId(std::string_view prefix, std::int64_t number);

// The cursor of the item at `position` (1-based) of a connection, and back; nullopt for a text that
// is not such a cursor.
std::string Cursor(std::int64_t position);
std::optional<std::int64_t> CursorPosition(std::string_view cursor);

// "2024-01-01T00:00:00Z" plus one second for each step of the sequence number.
std::string Timestamp(std::int64_t seq);

}  // namespace github_sim
