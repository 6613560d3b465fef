// The kit's JSON codec over declared records: the state file, the schema model, API answers and
// request bodies all go through it. Reading streams the text onto a record (exact key first, else a
// case-insensitive match; unknown keys skipped whatever they hold; null rules; kind mismatches fail the
// read; bad UTF-8 and lone surrogates in text read as U+FFFD). Writing follows one set of rules to the
// byte (declaration order, escapes, two-blank indentation). The functions keep no state: safe from any
// thread, as long as no other thread changes the record or text of a call while it runs. Results are
// returned by value; sinks and `passed` are called on the calling thread, before the call returns.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"

namespace kit::base {

// Appends `s` as a double-quoted JSON string: \" \\ \n \r \t, other control characters as \u00xx,
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd.
void appendJSONString(std::string& out, std::string_view s);

// Encodes the value of type `t` at `value`. With `indent`, every member and element stands on its own
// line, indented two blanks per level; otherwise the text is compact. No line break is added.
// Fails only for values with no JSON form (NaN or infinite numbers).
Result<std::string> encodeJSON(const TypeInfo& t, const void* value, bool indent);

// Receives text piece by piece, in order; an error it returns stops the work that feeds it.
using TextSink = std::function<Error(std::string_view)>;

// Encodes as encodeJSON does, handing the text to `sink` in pieces of about a megabyte as they fill, so
// that the whole text is never held. Fails with the sink's first error (nothing more is encoded) or for a
// value with no JSON form, once the pieces before it have been handed over.
Error encodeJSONTo(const TypeInfo& t, const void* value, bool indent, const TextSink& sink);

// Encodes a generic JSON value compactly (object members in ascending key order), with the same
// string escapes. Used for request bodies built as maps.
std::string encodeJSONValue(const nlohmann::json& value);

// Decodes a whole document (one JSON value, white space around it allowed, no byte-order mark) into
// `target`. Syntax errors say where they are ("json: parse error at line 1, column 9: ...") and never
// quote the document; a value of the wrong kind gives "json: cannot unmarshal <kind> into field
// <path> of type <type>", reported only when the whole text is valid JSON.
// `target` is written as the text is read, so after a failure it holds whatever was read before (and,
// after a kind mismatch, the fields around it): decode into a fresh record when that must not be kept.
Error decodeJSON(std::string_view text, const TypeInfo& t, void* target);

// What a decode does beyond the plain rules of decodeJSON. The callbacks run on the calling thread,
// before the decode returns.
struct DecodeOptions {
  // Called every megabyte or so with the length of the text's beginning that the reader is done with:
  // the text before it is looked at again only to say where a syntax error is, so a caller may let go
  // of its memory if it can bring it back.
  std::function<void(std::size_t)> passed;
  // Called with each key of the outermost object that names no field of the record, as written.
  std::function<void(std::string_view)> unknownKey;
  // A value of the wrong kind also names where it stands, after the usual text: ": key
  // steps[2].code", the keys from the root down with the index of each list element, then ` (uid "x")`
  // when the innermost list element that is a record has a text field keyed uid, not empty once the
  // element has been read.
  bool namePlace = false;
};
Error decodeJSON(std::string_view text, const TypeInfo& t, void* target, const DecodeOptions& options);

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

}  // namespace kit::base
