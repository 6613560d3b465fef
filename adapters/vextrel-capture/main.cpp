// vextrel-capture: runs the Vextrel tool around a build, relays its output into the log, and records
// what the tool produced in the state.
#include <sys/prctl.h>

#include "adapters/vextrel-capture/driver.h"
#include "adapters/vextrel-capture/state.h"
#include "base/args.h"
#include "sdk/adapter.h"
#include "sdk/signals.h"

namespace {

// The run with the real operations.
int capture(vextrel::State& state) {
  vextrel::CaptureOps ops;
  return vextrel::vextrelCapture(state, ops);
}

}  // namespace

int main(int argc, char** argv) {
  kit::base::SetArgs(argc, argv);
  // The process holds the password and the access token: no core dump of it, no other user's debugger.
  ::prctl(PR_SET_DUMPABLE, 0);
  // A cancel from here to the exit ends the step at hand, and the clean-up and the save still run; the
  // run then fails. Should the watch not be had, the tool's run sets up its own.
  (void)kit::sdk::WatchCancelSignals();
  vextrel::State state;
  kit::sdk::New("Vextrel Capture", "ConfigureExecutable", &state)->Run(capture);
  return 1;  // not reached: Run ends the process
}
