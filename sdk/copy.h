// File-copy helpers: CopyFile copies one regular file, CopyDir a directory tree; Vextrel Capture copies
// the tool's intermediate directory with CopyDir. Both reach the file system only through the operations
// of a CopyOps value (the operating system's by default; tests build their own) and report failures as
// values. They hand out nothing the caller must free: every descriptor they open they close. Several
// threads may copy at once with their own CopyOps; one CopyOps may be shared while nobody assigns to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::sdk {

// Called once per path of a walk: the path, its status (nullptr when it could not be had) and the
// error met in getting the status or, for a directory, in listing its entries. A returned error stops
// the walk and becomes the walk's result.
using WalkFunc =
    std::function<base::Error(const std::string& path, const struct ::stat* info, const base::Error& err)>;

// The operations the copy helpers reach the file system through. A default-constructed value holds the
// operating system's services; a test replaces members of its own value.
struct CopyOps {
  CopyOps();
  // Status of a path, following symbolic links.
  std::function<base::Result<struct ::stat>(const std::string& path)> stat;
  // Opens a file for reading; the caller closes the descriptor.
  std::function<base::Result<int>(const std::string& path)> open;
  // Copies everything from `src` to `dst` (descriptors) and gives the byte count, or the first error.
  std::function<base::Result<std::int64_t>(int dst, int src)> osCopyFile;
  // Visits `root` and then, depth first, each directory's entries in ascending byte order of their names,
  // each directory before its contents, without following symbolic links. A directory's entry list is
  // read before the directory is visited; a directory whose list fails is visited with that error and
  // its entries are skipped.
  std::function<base::Error(const std::string& root, const WalkFunc& fn)> filepathWalk;
  // The path of `target` relative to `base`, lexically.
  std::function<base::Result<std::string>(const std::string& base, const std::string& target)> filepathRel;
  // Creates `path` and any missing parents with mode `perm`; an existing directory is no error.
  std::function<base::Error(const std::string& path, mode_t perm)> mkdirAll;
};

// Copies the content of the regular file `source` (a symbolic link counts as its target) into
// `destination`, created or truncated, which gets the source's permission bits (0777 of them: never the
// set-user-ID, set-group-ID or sticky bit); times are not carried over. A symbolic link at `destination`
// is replaced by the copy, never written through. Fails with "<source> is not a regular file" for anything
// but a regular file, with "copy <source> to <destination>: <reason>" when the copy stops part way.
base::Error CopyFile(const std::string& source, const std::string& destination,
                     const CopyOps& ops = CopyOps());

// Copies the tree at `srcDir` into `destDir`: directories are created with their permission bits (an
// existing one is left as it is), regular files copied as CopyFile copies them, and symbolic links
// copied as links with the same target, never followed. What stands in the destination as a link where
// a directory or file is to go is replaced, never written through. A special file (device, named pipe,
// socket) fails with "<path> is not a regular file". The first failure ends the copy and is
// returned; what was copied before stays. A `destDir` that is `srcDir` itself (the same device and inode)
// or lies inside it is refused before anything is copied: "copy <src> to <dest>: the destination is the
// source itself" or "... lies inside the source".
base::Error CopyDir(const std::string& srcDir, const std::string& destDir, const CopyOps& ops = CopyOps());

// Lexical path helpers (no file system access).
// Shortest equivalent path: one separator between elements, no "." elements, ".." removing the element
// before it (and dropped right after the root), no trailing separator; "." for an empty result.
std::string CleanPath(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(const std::vector<std::string>& elems);
// The path of `target` relative to `base`, both cleaned; fails when only one of them is absolute or
// when `base` holds a ".." that cannot be resolved.
base::Result<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace kit::sdk
