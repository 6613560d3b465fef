// quillmark: turns the issues of earlier pipeline stages into GitHub pull-request comments.
#include <chrono>

#include "adapters/quillmark/state.h"
#include "adapters/quillmark/workflow.h"
#include "apiclient/apiclient.h"
#include "base/args.h"
#include "base/env.h"
#include "sdk/adapter.h"

int main(int argc, char** argv) {
  kit::base::SetArgs(argc, argv);
  quillmark::State state;
  // GitHub asks integrations to leave at least a second between two writes.
  kit::sdk::New("Quillmark", "ConfigureExecutable", &state, kit::base::Env::Default())
      ->Run([](quillmark::State& s) {
        using namespace std::chrono_literals;
        return quillmark::commenterWorkflow(s, {1s, {1s, 3s}}, kit::apiclient::New);
      });
  return 1;  // not reached: Run ends the process
}
