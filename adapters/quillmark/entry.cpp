#include "adapters/quillmark/entry.h"

#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>

#include "adapters/quillmark/state.h"
#include "base/args.h"
#include "base/env.h"
#include "sdk/adapter.h"

namespace quillmark {

void programMain(int argc, char** argv, const ClientFactory& newClient) {
  // The process holds the GitHub token from the state file on: no core dump of it, no other user's
  // debugger.
  ::prctl(PR_SET_DUMPABLE, 0);
  kit::base::SetArgs(argc, argv);
  State state;
  // Findings' paths, uids and GitHub's messages reach the log: a console or bare line shows their control
  // characters escaped, so that none can add a line or carry an escape sequence.
  kit::sdk::RuntimeOptions options{.inertLogLines = true, .offersDryRun = true};
  // The runtime takes a plain function; the factory is this call's, which never returns.
  static const ClientFactory* factory = &newClient;
  // GitHub asks integrations to leave at least a second between two writes.
  kit::sdk::New("Quillmark", "ConfigureExecutable", &state, kit::base::Env::Default(), options)
      ->Run([](State& s, const kit::sdk::RunContext& context) {
        using namespace std::chrono_literals;
        return commenterWorkflow(s, context.dryRun, {1s, {1s, 3s}}, *factory);
      });
  std::abort();  // not reached: Run ends the process
}

}  // namespace quillmark
