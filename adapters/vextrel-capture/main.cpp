// vextrel-capture: runs the Vextrel tool around a build, relays its output into the log, and records
// what the tool produced in the state.
#include "adapters/vextrel-capture/driver.h"
#include "adapters/vextrel-capture/state.h"
#include "base/args.h"
#include "sdk/adapter.h"

namespace {

// The run with the real operations.
int capture(vextrel::State& state) {
  vextrel::captureOps ops;
  return vextrel::vextrelCapture(state, ops);
}

}  // namespace

int main(int argc, char** argv) {
  kit::sdk::SetArgs(argc, argv);
  vextrel::State state;
  kit::sdk::New("Vextrel Capture", "ConfigureExecutable", &state)->Run(capture);
  return 1;  // not reached: Run ends the process
}
