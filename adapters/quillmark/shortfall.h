// What a run could not do (comments not posted, review threads not resolved), counted as posting and
// reconciling go on, so that the run ends with exit code 1 and one last error line that counts them.
// Owned by posting for one run and lent to reconciling; one thread at a time.
#pragma once

#include "base/error.h"

namespace quillmark {

struct Shortfall {
  int notPosted = 0;
  int notResolved = 0;

  // No error when everything was done; else "the run is incomplete: 1 comment not posted, 2 review threads
  // not resolved" (the parts that are 0 left out).
  kit::base::Error error() const;
};

}  // namespace quillmark
