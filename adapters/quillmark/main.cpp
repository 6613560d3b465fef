// quillmark: turns the issues of earlier pipeline stages into GitHub pull-request comments.
#include "adapters/quillmark/state.h"
#include "adapters/quillmark/workflow.h"
#include "base/args.h"
#include "sdk/adapter.h"

int main(int argc, char** argv) {
  kit::sdk::SetArgs(argc, argv);
  quillmark::State state;
  kit::sdk::New("Quillmark", "ConfigureExecutable", &state)->Run(quillmark::commenterWorkflow);
  return 1;  // not reached: Run ends the process
}
