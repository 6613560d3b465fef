// vextrel-capture: runs the Vextrel tool around a build, relays its output into the log, and records
// what the tool produced in the state.
#include "adapters/vextrel-capture/driver.h"
#include "adapters/vextrel-capture/state.h"
#include "base/args.h"
#include "sdk/adapter.h"

int main(int argc, char** argv) {
  kit::sdk::SetArgs(argc, argv);
  vextrel::State state;
  kit::sdk::New("Vextrel Capture", "ConfigureExecutable", &state)->Run(vextrel::vextrelCapture);
  return 1;  // not reached: Run ends the process
}
