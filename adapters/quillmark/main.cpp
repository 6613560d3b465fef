// quillmark: turns the issues of earlier pipeline stages into GitHub pull-request comments.
#include <sys/prctl.h>

#include <chrono>

#include "adapters/quillmark/state.h"
#include "adapters/quillmark/workflow.h"
#include "apiclient/apiclient.h"
#include "base/args.h"
#include "base/env.h"
#include "sdk/adapter.h"

int main(int argc, char** argv) {
  // The process holds the GitHub token from the state file on: no core dump of it, no other user's
  // debugger.
  ::prctl(PR_SET_DUMPABLE, 0);
  kit::base::SetArgs(argc, argv);
  quillmark::State state;
  // Findings' paths, uids and GitHub's messages reach the log: a console or bare line shows their control
  // characters escaped, so that none can add a line or carry an escape sequence.
  kit::sdk::RuntimeOptions options{.inertLogLines = true};
  // GitHub asks integrations to leave at least a second between two writes.
  kit::sdk::New("Quillmark", "ConfigureExecutable", &state, kit::base::Env::Default(), options)
      ->Run([](quillmark::State& s) {
        using namespace std::chrono_literals;
        return quillmark::commenterWorkflow(s, {1s, {1s, 3s}}, kit::apiclient::New);
      });
  return 1;  // not reached: Run ends the process
}
