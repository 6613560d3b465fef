// The process-wide option set that the adapter runtime registers its options on. Its output is an
// appendDashWriter on standard error from the start, so the help shows two dashes per option.
// The set is made on first use and never destroyed, so the reference CommandLine gives stays valid until
// the process ends. Set up before threads start, then read-only: the runtime registers and parses on the
// main thread before the adapter function runs, and nothing locks the set.
#pragma once

#include "cliopt/flag_set.h"

namespace kit::cliopt {

// The process-wide set, its output appendDashWriter{standard error} (which the runtime replaces by one on
// its Env's standard error). Its name is set by the
// runtime (the program path) before parsing.
FlagSet& CommandLine();

}  // namespace kit::cliopt
