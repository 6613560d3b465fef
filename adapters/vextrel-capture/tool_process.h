// The Vextrel tool's run: the tool started through the Env (in a session of its own, standard input from
// /dev/null, nothing it starts outliving the run, even when this process is killed outright), its
// standard output and standard error relayed by two threads into two line writers while it runs, the
// cancel signals acted on, and the bounds on every wait. Used by the driver. A Command is owned by its
// caller and refers to the Env and the two writers, which stay the caller's and must outlive Run; Run is
// called once, on the main thread, and the writers are touched by its two reader threads only while it
// runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vextrel-capture/relay.h"
#include "base/env.h"
#include "base/error.h"
#include "log/log_writer.h"

namespace vextrel {

// After the tool's exit, a reader whose stream stays open (something the tool started holds it) stops
// once the stream has given nothing for kDrainQuietSeconds, and at the latest kDrainLimitSeconds after the
// exit; it first relays everything the stream holds at that moment.
inline constexpr int kDrainQuietSeconds = 3;
inline constexpr int kDrainLimitSeconds = 60;
// After a signal is forwarded, the tool's process group is killed if the tool has not exited within this:
// well within what CI runners give between their cancel and their SIGKILL (10 s for docker stop, and for
// GitHub Actions' SIGINT, SIGTERM 7.5 s later and SIGKILL 2.5 s after that), so that the clean-up, the
// state and the log are done before.
inline constexpr int kKillGraceSeconds = 5;
// At the end of the run, what the tool left running gets SIGTERM, and SIGKILL this much later (or after
// the grace above, should that be shorter); in a cancelled run the second, and none after a second signal.
inline constexpr int kLeftoverGraceMillis = 2000;
inline constexpr int kCancelledLeftoverGraceMillis = 1000;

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
// `name` unchanged, then `args`; output into the two writers; started with `start` (the mark its processes
// carry, what is removed should this process be killed outright).
class Command {
 public:
  Command(kit::base::Env& env, kit::log::LogWriter& out, kit::log::LogWriter& err, std::string name,
          std::vector<std::string> args, RunTiming timing, kit::base::StartOptions start = {},
          std::function<void()> onCancel = {})
      : env_(env),
        out_(out),
        err_(err),
        name_(std::move(name)),
        args_(std::move(args)),
        timing_(timing),
        start_(std::move(start)),
        onCancel_(std::move(onCancel)) {}

  // Starts the tool (Env::startProcess) and waits for its end and for both streams, reaping every
  // process handed to this one that ends meanwhile. SIGINT, SIGTERM and SIGHUP sent to this process do not
  // end it (unless they are ignored here, in which case they stay ignored in the tool too); a watch of the
  // cancel signals of its own is kept for the run when there is none. The first of them is forwarded to
  // the tool's process group, which is continued should it have been stopped, and `onCancel` runs at
  // once, before anything is waited for; a second one, or `grace` after the first, kills the group. After
  // a cancel, readers still writing to a standard output that has taken nothing for a second are no
  // longer waited for: standard output is given up. At the end, whatever the tool started that still runs
  // is ended (one warning naming each process). Failures: "exit status N", "the Vextrel tool was killed
  // by signal N (<description>)" (exit code -1), a start failure naming the path and the reason, or, when
  // the tool exited 0 although a signal was forwarded (or came while its remaining output was read),
  // "cancelled by signal: <description>" (" after the tool exited").
  RunFailure Run();

 private:
  kit::base::Env& env_;
  kit::log::LogWriter& out_;
  kit::log::LogWriter& err_;
  std::string name_;
  std::vector<std::string> args_;
  RunTiming timing_;
  kit::base::StartOptions start_;
  std::function<void()> onCancel_;
};

}  // namespace vextrel
