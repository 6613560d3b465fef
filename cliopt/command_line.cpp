// The process-wide option set, decorated before any option is registered on it.
#include "cliopt/command_line.h"

#include <unistd.h>

#include "cliopt/append_dash_writer.h"

namespace kit::cliopt {

FlagSet& CommandLine() {
  static FlagSet* set = [] {
    auto* s = new FlagSet("");  // lives until the process ends
    s->SetOutput(std::make_shared<appendDashWriter>(std::make_shared<base::FdWriter>(STDERR_FILENO)));
    return s;
  }();
  return *set;
}

}  // namespace kit::cliopt
