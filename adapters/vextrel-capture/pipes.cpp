// Scoped descriptors and close-on-exec pipes.
#include "adapters/vextrel-capture/pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace vextrel {

void fileDesc::reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int makePipe(fileDesc& readEnd, fileDesc& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  readEnd.fd = p[0];
  writeEnd.fd = p[1];
  for (fileDesc* f : {&readEnd, &writeEnd}) {
    if (f->fd > STDERR_FILENO) continue;
    int moved = ::fcntl(f->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    f->reset();
    f->fd = moved;
  }
  return 0;
}

}  // namespace vextrel
