// Descriptors for the tool's process and its readers: a descriptor closed when it goes out of scope, and
// close-on-exec pipes whose ends lie above the standard descriptors. Used by command.cpp,
// tool_process.cpp and output_readers.cpp; a fileDesc belongs to one owner and is not shared.
#pragma once

namespace vextrel {

// A descriptor closed when it goes out of scope.
struct fileDesc {
  int fd = -1;
  fileDesc() = default;
  fileDesc(const fileDesc&) = delete;
  fileDesc& operator=(const fileDesc&) = delete;
  ~fileDesc() { reset(); }
  void reset();
};

// Makes a pipe whose two ends are close-on-exec and above the standard descriptors, so that the child's
// dup2 onto 0, 1 and 2 can never overwrite one of them. Gives 0, or the errno of the failure.
int makePipe(fileDesc& readEnd, fileDesc& writeEnd);

}  // namespace vextrel
