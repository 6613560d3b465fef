// The process-wide option set.
#include "cliopt/command_line.h"

namespace kit::cliopt {

FlagSet& CommandLine() {
  static FlagSet* set = new FlagSet("");  // lives until the process ends
  return *set;
}

}  // namespace kit::cliopt
