// The state file: the JSON document whose path is the last command-line argument, read into the state
// record at start and rewritten from it at the end, through the Env it is given (base/env.h). Used by the
// adapter runtime, which keeps which file it read in a StateFile of its own. The record is the caller's;
// nothing here keeps it.
// Threads: readStateFile keeps no state, so it is safe from any thread the Env allows; loadState and
// saveState share the StateFile they are given, one thread at a time (the runtime's main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace kit::sdk {

// The state file of a run: its path, and which file was read there (and, from the real Env, its
// directory, opened: the save goes there), once loadState has read it.
struct StateFile {
  std::string path;
  std::optional<base::FileIdentity> read;
};

// The state file a command line names: its last argument; the program path when there is no other;
// empty for an empty command line.
StateFile stateFileOf(const std::vector<std::string>& args);

// What the state file's reader hands back beside the record: each key of the file's outermost object
// that names no field of the record, as written.
using UnknownKeys = std::function<void(std::string_view)>;

// Reads the whole file at `path` through `env` and decodes it into the record of type `t` at `data`. Fails
// with "open <path>: <reason>", "read <path>: <reason>" or the decoder's error; a value of the wrong kind
// names its key after the decoder's text (see base::DecodeOptions::namePlace). A large file is read as the
// Env's readFile says (the real one maps it, and the pages already read leave memory as the record fills:
// should another process shorten the file while it is read, the program ends on SIGBUS, before anything
// has been written). After a decoding error the record holds what was read before it (see decodeJSON).
// `read`, when given, gets the identity of the file that was opened; `unknownKeys`, when given, the
// outermost keys that name no field.
base::Error readStateFile(base::Env& env, const std::string& path, const base::TypeInfo& t, void* data,
                          base::FileIdentity* read = nullptr, const UnknownKeys& unknownKeys = nullptr);

// Reads the state file `file` into the record of type `t` at `data`, and keeps in `file` which file it
// was, also when the decoding fails.
base::Error loadState(base::Env& env, StateFile& file, const base::TypeInfo& t, void* data,
                      const UnknownKeys& unknownKeys = nullptr);
// Whether the state file can be written back: it is opened for writing (not cut short) and closed again,
// the file that loadState read when it read one. Fails with "open <path>: <reason>".
base::Error checkStateWritable(base::Env& env, const StateFile& file);
// Writes the record (indented, with a final line break) as the new content of the state file, encoding
// it as it is written; a record that cannot be encoded leaves the file untouched. Once loadState has read
// the state file, only that file is written (see base::Env::replaceFile). `env` is the Env it was read
// through.
base::Error saveState(base::Env& env, const StateFile& file, const base::TypeInfo& t, const void* data);

template <typename T>
base::Error Load(base::Env& env, StateFile& file, T& data) {
  return loadState(env, file, base::typeOf<T>(), &data);
}
template <typename T>
base::Error Save(base::Env& env, const StateFile& file, const T& data) {
  return saveState(env, file, base::typeOf<T>(), &data);
}

}  // namespace kit::sdk
