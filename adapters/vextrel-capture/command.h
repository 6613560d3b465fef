// The Vextrel tool as a child process: started in a process group of its own, standard input from
// /dev/null, its standard output and standard error relayed by two threads into two line writers while
// it runs, signals forwarded to it. Used by the driver through newCommand. A command is owned by its
// caller and refers to the two writers, which stay the caller's and must outlive Run; Run is called
// once, on the main thread, and the writers are touched by its two reader threads only while it runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "adapters/vextrel-capture/capture.h"

namespace vextrel {

// After the tool's exit, a reader whose stream stays open (something the tool started holds it) stops
// once the stream has given nothing for kDrainQuietSeconds, and at the latest kDrainLimitSeconds after the
// exit; it first relays everything the stream holds at that moment.
inline constexpr int kDrainQuietSeconds = 3;
inline constexpr int kDrainLimitSeconds = 60;
// After a signal is forwarded, the tool's process group is killed if the tool has not exited within this,
// and the readers are no longer waited for if they have not stopped by then.
inline constexpr int kKillGraceSeconds = 10;
// At the end of the run, what the tool left running gets SIGTERM, and SIGKILL this much later (or after
// the grace above, should that be shorter).
inline constexpr int kLeftoverGraceMillis = 2000;
// Tests shorten these three through this environment variable: "quiet,limit,grace" in milliseconds.
inline constexpr char kTimingVar[] = "VEXTREL_CAPTURE_TEST_TIMING";

// The waits of a run.
struct RunTiming {
  std::chrono::milliseconds quiet{kDrainQuietSeconds * 1000};
  std::chrono::milliseconds limit{kDrainLimitSeconds * 1000};
  std::chrono::milliseconds grace{kKillGraceSeconds * 1000};
};
// The defaults, or the values of kTimingVar when it holds three numbers.
RunTiming timingFromEnvironment();

// A prepared, not yet started tool: program `name` (looked up in PATH when it has no "/"), argument 0
// `name` unchanged, then `args`; output into the two writers. The writers must outlive Run.
class Command : public runner {
 public:
  Command(kit::log::LogWriter& out, kit::log::LogWriter& err, std::string name, std::vector<std::string> args)
      : out_(out), err_(err), name_(std::move(name)), args_(std::move(args)) {}

  // Starts the tool and waits for its end and for both streams. The tool runs in a process group of its
  // own, is killed when this process dies, and so is its group (a supervisor process); it gets no
  // descriptor but 0, 1 and 2. While it runs, SIGINT, SIGTERM and SIGHUP sent to this process are
  // forwarded to the tool's process group instead of ending this process (unless they are ignored here,
  // in which case they stay ignored in the tool too); if the tool has not exited `grace` after the first
  // of them, its process group is killed, and readers still waiting on standard output then (or at a
  // second signal) are no longer waited for: standard output is given up. At the end, whatever the tool
  // started that still runs, in its group or handed to this process as their subreaper, is ended (one
  // warning). Failures: "exit status N", "signal: <description>" (exit code -1), a start failure naming
  // the path and the reason, or, when the tool exited 0 although a signal was forwarded (or came while
  // its remaining output was read), "cancelled by signal: <description>" (" after the tool exited").
  RunFailure Run() override;

 private:
  kit::log::LogWriter& out_;
  kit::log::LogWriter& err_;
  std::string name_;
  std::vector<std::string> args_;
};

std::unique_ptr<runner> makeNewCommand(kit::log::LogWriter& out, kit::log::LogWriter& err,
                                       const std::string& name, const std::vector<std::string>& args);

}  // namespace vextrel
