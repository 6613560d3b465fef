// The kit's JSON codec over declared records: the state file, the schema model, API answers and
// request bodies all go through it. Reading maps a parsed document onto a record (exact key first,
// else a case-insensitive match; unknown keys skipped; null rules; kind mismatches fail the read).
// Writing follows one set of rules to the byte (declaration order, escapes, two-blank indentation).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "sdk/error.h"
#include "sdk/record.h"

namespace kit::sdk {

// Appends `s` as a double-quoted JSON string: \" \\ \n \r \t, other control characters as \u00xx,
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd.
void appendJSONString(std::string& out, std::string_view s);

// Encodes the value of type `t` at `value`. With `indent`, every member and element stands on its own
// line, indented two blanks per level; otherwise the text is compact. No line break is added.
// Fails only for values with no JSON form (NaN or infinite numbers).
Result<std::string> encodeJSON(const TypeInfo& t, const void* value, bool indent);

// Encodes a generic JSON value compactly (object members in ascending key order), with the same
// string escapes. Used for request bodies built as maps.
std::string encodeJSONValue(const nlohmann::json& value);

// Decodes a whole document (one JSON value, white space around it allowed) into `target`.
Error decodeJSON(std::string_view text, const TypeInfo& t, void* target);

// Decodes the first JSON value of `text` into `target`; whatever follows it is left unread.
Error decodeJSONPrefix(std::string_view text, const TypeInfo& t, void* target);

template <typename T>
Result<std::string> EncodeJSON(const T& value, bool indent) {
  return encodeJSON(typeOf<T>(), &value, indent);
}
template <typename T>
Error DecodeJSON(std::string_view text, T& target) {
  return decodeJSON(text, typeOf<T>(), &target);
}

}  // namespace kit::sdk
