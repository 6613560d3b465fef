// The state file: the JSON document whose path is the last command-line argument, read into the state
// record at start and rewritten from it at the end. Used by the adapter runtime (its default load and
// save) and for the host options. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "sdk/error.h"
#include "sdk/record.h"

namespace kit::sdk {

// The last command-line argument; the program path when there is no other; empty before SetArgs.
std::string statePath();

// Reads the whole file at `path` and decodes it into the record of type `t` at `data`. Fails with
// "open <path>: <reason>", "read <path>: <reason>" or the decoder's error.
Error readStateFile(const std::string& path, const TypeInfo& t, void* data);

// Replaces the content of the file at `path` with `content`, creating the file (mode 0666 before the
// umask) when it is missing. Where the directory allows it, the content goes to a new file beside it
// that is synced and renamed over `path`, so a failed write leaves the old file whole; otherwise the
// file itself is truncated and written. Fails with "<operation> <path>: <reason>".
Error writeStateFile(const std::string& path, std::string_view content);

// Reads the state file into the record of type `t` at `data`.
Error loadState(const TypeInfo& t, void* data);
// Encodes the whole record (indented, with a final line break) and only then writes the state file; a
// record that cannot be encoded leaves the file untouched.
Error saveState(const TypeInfo& t, const void* data);

template <typename T>
Error Load(T& data) {
  return loadState(typeOf<T>(), &data);
}
template <typename T>
Error Save(const T& data) {
  return saveState(typeOf<T>(), &data);
}

}  // namespace kit::sdk
