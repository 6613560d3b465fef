// File-copy helpers: CopyFile copies one regular file, CopyDir a directory tree; vextrel-capture copies
// the tool's intermediate directory with CopyDir. Both read the source through the Env they are given
// (its stat, open, osCopyFile, filepathWalk and mkdirAll: the operating system's with Env::Default(), a
// test's own otherwise) and write the destination themselves; they report failures as values. They hand
// out nothing the caller must free: every descriptor they open they close. Several threads may copy at
// once as far as the Env allows.
#pragma once

#include <string>

#include "base/env.h"
#include "base/error.h"

namespace kit::sdk {

// Copies the content of the regular file `source` (a symbolic link counts as its target) into
// `destination`, created or truncated, which gets the source's permission bits (0777 of them: never the
// set-user-ID, set-group-ID or sticky bit); times are not carried over. A symbolic link at `destination`
// is replaced by the copy, never written through. Fails with "<source> is not a regular file" for anything
// but a regular file, with "copy <source> to <destination>: <reason>" when the copy stops part way.
base::Error CopyFile(const std::string& source, const std::string& destination, base::Env& env);

// Copies the tree at `srcDir` into `destDir`: directories are created with their permission bits (an
// existing one is left as it is), regular files copied as CopyFile copies them, and symbolic links
// copied as links with the same target, never followed. What stands in the destination as a link where
// a directory or file is to go is replaced, never written through. A special file (device, named pipe,
// socket) fails with "<path> is not a regular file". The first failure ends the copy and is
// returned; what was copied before stays. A `destDir` that is `srcDir` itself (the same device and inode)
// or lies inside it is refused before anything is copied: "copy <src> to <dest>: the destination is the
// source itself" or "... lies inside the source".
base::Error CopyDir(const std::string& srcDir, const std::string& destDir, base::Env& env);

}  // namespace kit::sdk
