// The Vextrel tool as a child process: started with posix_spawnp, standard input from /dev/null, its
// standard output and standard error drained by two threads into two line writers while it runs.
// Used by the driver through newCommand; Run is called once, on the main thread.
#pragma once

#include <string>
#include <vector>

#include "adapters/vextrel-capture/capture.h"

namespace vextrel {

// How long the readers may go on after the tool has exited, when something the tool started still
// holds its output streams open. Past it the run ends without waiting for their end of file.
inline constexpr int kDrainAfterExitSeconds = 3;

// A prepared, not yet started tool: program `name` (looked up in PATH when it has no "/"), argument 0
// `name` unchanged, then `args`; output into the two writers. The writers must outlive Run.
class command : public runner {
 public:
  command(kit::log::LogWriter& out, kit::log::LogWriter& err, std::string name, std::vector<std::string> args)
      : out_(out), err_(err), name_(std::move(name)), args_(std::move(args)) {}

  // Starts the tool and waits for its end and for both streams. While it runs, SIGINT, SIGTERM and
  // SIGHUP sent to this process are forwarded to the tool instead of ending this process (unless they
  // are ignored here, in which case they stay ignored in the tool too). Failures: "exit status N",
  // "signal: <description>" (exit code -1), or a start failure naming the path and the reason.
  runFailure Run() override;

 private:
  kit::log::LogWriter& out_;
  kit::log::LogWriter& err_;
  std::string name_;
  std::vector<std::string> args_;
};

std::unique_ptr<runner> makeNewCommand(kit::log::LogWriter& out, kit::log::LogWriter& err,
                                       const std::string& name, const std::vector<std::string>& args);

}  // namespace vextrel
