// vextrel-capture: runs the Vextrel tool around a build, relays its output into the log, and records
// what the tool produced in the state.
#include "adapters/vextrel-capture/driver.h"

int main(int argc, char** argv) { vextrel::captureMain(argc, argv, vextrel::RunTiming{}); }
