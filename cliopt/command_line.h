// The process-wide option set that the adapter runtime registers its options on. Its output is an
// appendDashWriter on standard error from the start, so the help shows two dashes per option.
// Used on the main thread only, before the adapter function runs.
#pragma once

#include "cliopt/flag_set.h"

namespace kit::cliopt {

// The process-wide set: ExitOnError, output appendDashWriter{standard error}. Its name is set by the
// runtime (the program path) before parsing.
FlagSet& CommandLine();

}  // namespace kit::cliopt
