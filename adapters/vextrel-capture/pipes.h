// Close-on-exec pipes for the tool's process and its readers, whose ends lie above the standard
// descriptors. Used by command.cpp, tool_process.cpp and output_readers.cpp; each end is a descriptor
// that closes itself (kit::base::os::FileDesc) and belongs to the caller that asked for it. Safe to call from
// any thread.
#pragma once

#include "base/os.h"

namespace vextrel {

// Makes a pipe whose two ends are close-on-exec and above the standard descriptors, so that the child's
// dup2 onto 0, 1 and 2 can never overwrite one of them. Gives 0, or the errno of the failure.
int makePipe(kit::base::os::FileDesc& readEnd, kit::base::os::FileDesc& writeEnd);

}  // namespace vextrel
