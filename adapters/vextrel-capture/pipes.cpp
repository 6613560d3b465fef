// Close-on-exec pipes above the standard descriptors.
#include "adapters/vextrel-capture/pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace vextrel {

int makePipe(kit::base::os::FileDesc& readEnd, kit::base::os::FileDesc& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  // Both ends get their owners before the loop, so a failed fcntl there leaks neither.
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  for (kit::base::os::FileDesc* f : {&readEnd, &writeEnd}) {
    if (f->get() > STDERR_FILENO) continue;
    // If descriptor 0 was closed, pipe2 can return it; the duplicate takes the lowest free number
    // from 3 up.
    int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    f->reset(moved);
  }
  return 0;
}

}  // namespace vextrel
