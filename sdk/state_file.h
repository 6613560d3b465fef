// The state file: the JSON document whose path is the last command-line argument, read into the state
// record at start and rewritten from it at the end. Used by the adapter runtime (its default load and
// save) and for the host options. The record is the caller's; nothing here keeps it or a descriptor.
// Threads: readStateFile and writeStateFile keep no state (an atomic counter names the new files), so they
// are safe from any thread, but two writes of one path at the same time leave whichever finished last (in
// place, a mix); loadState and saveState share which file was read, and are for the runtime, which reads
// and writes the file on its main thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace kit::sdk {

// The last command-line argument; the program path when there is no other; empty before SetArgs.
std::string statePath();

// Which file a state was read from (device and inode) and its permission bits, so that it is written
// back into that file and no other.
struct StateFileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
};

// Reads the whole file at `path` and decodes it into the record of type `t` at `data`. Fails with
// "open <path>: <reason>", "read <path>: <reason>" or the decoder's error. A regular file of 1 MB or more
// is mapped, not copied, and the pages already read leave memory as the record fills: should another
// process shorten the file while it is read, the program ends on SIGBUS (nothing has been written yet).
// Smaller files and other kinds of file are read with plain reads.
// After a decoding error the record holds what was read before it (see decodeJSON). `read`, when given,
// gets the identity of the file that was opened.
base::Error readStateFile(const std::string& path, const base::TypeInfo& t, void* data,
                          StateFileIdentity* read = nullptr);

// The new content of a state file: hands its text to the sink piece by piece, in order, and fails with
// the sink's error or when the text cannot be made. It may be called more than once and gives the same
// text each time.
using StateContent = std::function<base::Error(const base::TextSink&)>;

// Replaces the content of the file at `path` with `content`, creating the file (mode 0666 before the
// umask) when it is missing. The text goes, as it is made, to a new file beside it that is synced and
// renamed over `path`; a content that fails part way, or a failed write, removes that new file and leaves
// `path` as it was (a file that was missing is missing again). Where that cannot be done (no new file
// may be made there, the rename fails as it does for a file mounted on its own or across file systems)
// or the file has other hard links, the file itself is rewritten in place: the content is made once to
// learn its length (unless the new file told it), the room for it is taken, and it is made again to be
// written, so that a full disk or a file-size limit leaves the old content whole either way. Fails with
// "<operation> <path>: <reason>" or the content's error.
// With `expected`, the file must be the one it names: when `path` now leads to another file (a symbolic
// link or another file put in its place), nothing is written and the write fails with "save <path>: not
// the file the state was read from"; a file that is gone is made anew, with the expected permission bits,
// where no other file or link has taken its name. The new file beside it takes its mode and owner from
// the file that was checked, never from another.
base::Error writeStateFile(const std::string& path, const StateContent& content,
                           const StateFileIdentity* expected = nullptr);
base::Error writeStateFile(const std::string& path, std::string_view content);

// Reads the state file into the record of type `t` at `data`, and keeps which file it was.
base::Error loadState(const base::TypeInfo& t, void* data);
// Writes the record (indented, with a final line break) as the new content of the state file, encoding
// it as it is written; a record that cannot be encoded leaves the file untouched. Once loadState has read
// the state file, only that file is written (see writeStateFile's `expected`).
base::Error saveState(const base::TypeInfo& t, const void* data);

template <typename T>
base::Error Load(T& data) {
  return loadState(base::typeOf<T>(), &data);
}
template <typename T>
base::Error Save(const T& data) {
  return saveState(base::typeOf<T>(), &data);
}

}  // namespace kit::sdk
