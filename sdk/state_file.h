// The state file: the JSON document whose path is the last command-line argument, read into the state
// record at start and rewritten from it at the end. Used by the adapter runtime (its default load and
// save) and for the host options. Main thread only.
#pragma once

#include <span>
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

// Replaces the content of the file at `path` with `content` (its pieces one after the other), creating
// the file (mode 0666 before the umask) when it is missing. The content goes to a new file beside it
// that is synced and renamed over `path`; where that cannot be done (no new file may be made there, the
// rename fails as it does for a file mounted on its own or across file systems) or the file has other
// hard links, the file itself is rewritten in place, after the room for the new content has been taken,
// so that a full disk or a file-size limit leaves the old content whole either way. Fails with
// "<operation> <path>: <reason>".
Error writeStateFile(const std::string& path, std::span<const std::string_view> content);
Error writeStateFile(const std::string& path, std::string_view content);

// Reads the state file into the record of type `t` at `data`.
Error loadState(const TypeInfo& t, void* data);
// Encodes the whole record (indented, with a final line break) and only then writes the state file; a
// record that cannot be encoded leaves the file untouched. The text is held in blocks, never copied
// whole.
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
