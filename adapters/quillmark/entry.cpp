#include "adapters/quillmark/entry.h"

#include <cstdlib>

#include "adapters/quillmark/state.h"
#include "base/env.h"
#include "base/os.h"
#include "sdk/adapter.h"

namespace quillmark {

void programMain(int argc, char** argv, const ClientFactory& newClient, const Timings& timings) {
  // The process holds the GitHub token from the state file on: no core dump of it, no other user's
  // debugger.
  kit::base::os::forbidCoreDumps();
  State state;
  // Findings' paths, uids and GitHub's messages reach the log: a console or bare line shows their control
  // characters escaped, so that none can add a line or carry an escape sequence.
  kit::sdk::RuntimeOptions options{.inertLogLines = true, .offersDryRun = true};
  kit::sdk::New("Quillmark", "ConfigureExecutable", &state, kit::base::Env::Default(),
                std::vector<std::string>(argv, argv + argc), options)
      ->Run([&newClient, &timings](State& s, const kit::sdk::RunContext& context) {
        return commenterWorkflow(s, context.dryRun, timings, newClient);
      });
  std::abort();  // not reached: Run ends the process
}

}  // namespace quillmark
