// The process-wide option set that the adapter runtime registers its options on. The runtime gives it its
// output, an appendDashWriter on its Env's standard error, so the help shows two dashes per option.
// The set is made on first use and never destroyed, so the reference CommandLine gives stays valid until
// the process ends. Set up before threads start, then read-only: the runtime registers and parses on the
// main thread before the adapter function runs, and nothing locks the set.
#pragma once

#include "cliopt/flag_set.h"

namespace kit::cliopt {

// The process-wide set. Its name (the program path) and its output are set by the runtime before parsing.
FlagSet& CommandLine();

}  // namespace kit::cliopt
