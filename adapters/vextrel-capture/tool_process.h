// The Vextrel tool's run: the tool started through the Env (in a process group of its own, standard input
// from /dev/null, nothing it starts outliving the run), its standard output and standard error relayed by
// two threads into two line writers while it runs, cancel signals forwarded to it, and the bounds on every
// wait. Used by the driver. A Command is owned by its caller and refers to the Env and the two writers,
// which stay the caller's and must outlive Run; Run is called once, on the main thread, and the writers
// are touched by its two reader threads only while it runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "log/log_writer.h"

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

// A progress meter's line (text after a carriage return, without its line feed yet) is logged at most
// this often while it keeps changing.
inline constexpr int kProgressSeconds = 5;

// The waits of a run: the program's are the defaults; the tests' build of the program gives shorter ones.
struct RunTiming {
  std::chrono::milliseconds quiet{kDrainQuietSeconds * 1000};
  std::chrono::milliseconds limit{kDrainLimitSeconds * 1000};
  std::chrono::milliseconds grace{kKillGraceSeconds * 1000};
  std::chrono::milliseconds progress{kProgressSeconds * 1000};
};

// Why a tool run failed. `err` ok: the tool exited with status 0 and the run was not cancelled.
// Otherwise `exitCode` is set when the tool ran and ended unsuccessfully (its exit status, or -1 for an
// end by a signal) and left unset when it could not be started or when the tool exited 0 but a cancel
// signal came: `err` then says which, with the code kCancelled.
struct RunFailure {
  kit::base::Error err;
  std::optional<int> exitCode;
};

// A prepared, not yet started tool: program `name` (looked up in PATH when it has no "/"), argument 0
// `name` unchanged, then `args`; output into the two writers.
class Command {
 public:
  Command(kit::base::Env& env, kit::log::LogWriter& out, kit::log::LogWriter& err, std::string name,
          std::vector<std::string> args, RunTiming timing)
      : env_(env), out_(out), err_(err), name_(std::move(name)), args_(std::move(args)), timing_(timing) {}

  // Starts the tool (Env::startProcess) and waits for its end and for both streams. While it runs,
  // SIGINT, SIGTERM and SIGHUP sent to this process are forwarded to the tool's process group instead of
  // ending this process (unless they are ignored here, in which case they stay ignored in the tool too);
  // a watch of the cancel signals of its own is kept for the run when there is none. If the tool has not
  // exited `grace` after the first of them, its process group is killed, and readers still waiting on
  // standard output then (or at a second signal) are no longer waited for: standard output is given up.
  // At the end, whatever the tool started that still runs is ended (one warning). Failures:
  // "exit status N", "the Vextrel tool was killed by signal N (<description>)" (exit code -1), a start
  // failure naming the path and the
  // reason, or, when the tool exited 0 although a signal was forwarded (or came while its remaining
  // output was read), "cancelled by signal: <description>" (" after the tool exited").
  RunFailure Run();

 private:
  kit::base::Env& env_;
  kit::log::LogWriter& out_;
  kit::log::LogWriter& err_;
  std::string name_;
  std::vector<std::string> args_;
  RunTiming timing_;
};

}  // namespace vextrel
