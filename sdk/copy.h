// File-copy helpers: CopyFile copies one regular file, CopyDir a directory tree; vextrel-capture copies
// the tool's intermediate directory with CopyDir. Both reach the file system only through the Env they
// are given (the operating system's with Env::Default(), a test's own otherwise): they read the source
// with its stat, open, readLink, osCopyFile and filepathWalk, and make every file, directory and link of
// the destination themselves, relative to a directory held open (openDir, makeDirAt, createFileAt,
// makeLinkAt, setMode), never through a link and never over anything that has its name, so that nothing
// another user put in its way receives the copy. They report failures as values. They hand out nothing
// the caller must free: every descriptor they open they close. Several threads may copy at once as far
// as the Env allows.
#pragma once

#include <string>

#include "base/env.h"
#include "base/error.h"

namespace kit::sdk {

// Copies the content of the regular file `source` (a symbolic link counts as its target) into a new file
// `destination`, created by the copy, which gets the source's permission bits (0777 of them: never the
// set-user-ID, set-group-ID or sticky bit); times are not carried over. Fails with "<source> is not a
// regular file" for anything but a regular file; with "copy <source> to <destination>: the destination
// already exists (the copy writes only what it creates)" when anything, a link included, has the name;
// with "copy <source> to <destination>: <reason>" when the copy stops part way.
base::Error CopyFile(const std::string& source, const std::string& destination, base::Env& env);

// Copies the tree at `srcDir` into `destDir`, which the copy creates (its missing parents are made
// through the Env): directories are created with their permission bits, regular files copied as CopyFile
// copies them, and symbolic links copied as links with the same target, never followed. Each entry is
// made relative to the directory the copy made for it, so that no path another user may change is
// followed; a directory gets the permission bits of its source less the umask, never a set-ID or sticky
// bit. Anything that is already there where the copy would make an entry, `destDir` itself
// included, is refused ("copy <path> to <dest>: the destination already exists ..."). A special file
// (device, named pipe, socket) fails with "<path> is not a regular file". The first failure ends the
// copy and is returned; what was copied before stays. A `destDir` that is `srcDir` itself (the same
// device and inode) or lies inside it is refused before anything is copied: "copy <src> to <dest>: the
// destination is the source itself" or "... lies inside the source".
base::Error CopyDir(const std::string& srcDir, const std::string& destDir, base::Env& env);

}  // namespace kit::sdk
