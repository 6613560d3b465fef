// The signals of an adapter process. A closed output, a reset connection or a file-size limit must fail a
// write, not end the process: SIGPIPE and SIGXFSZ are caught by a handler that does nothing (so a write
// gives EPIPE or EFBIG, and a program started later gets them back at their default action), set up by the
// runtime at its start and by the API client before its first connection. A program that must clean up
// when it is cancelled watches SIGINT, SIGTERM and SIGHUP from its start to its exit: they no longer end
// the process but wait, blocked, to be taken from a descriptor (signalfd) at the points where the program
// can act on them; the runtime fails the run when one came (Run exits 1).
// Everything but the output signals reaches the watch through the real Env (base/env.h), which also gives
// a program it starts the signals' defaults back.
// Threads: the process-wide watch is set up on the main thread before any other thread starts (threads
// inherit the blocked signals) and is then used by the main thread only; IgnoreOutputSignals is called
// before threads start, or once by the API client (it only ever sets a handler that does nothing). Nothing
// here is handed out to own.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "base/error.h"

namespace kit::base::os {

// SIGPIPE and SIGXFSZ, where they have their default action, get a handler that does nothing, so that
// writes to a closed pipe or beyond the file-size limit fail (EPIPE, EFBIG) instead of ending the process.
// Signals that the process was started with ignored stay ignored.
void IgnoreOutputSignals();

// Starts watching the cancel signals SIGINT, SIGTERM and SIGHUP (those not ignored when it is called,
// which stay ignored): they are blocked in the calling thread, and so in every thread it starts later, and
// are read from CancelSignalFd. Does nothing when already watching. Fails with the reason the descriptor
// could not be made (nothing changed then).
Error WatchCancelSignals();
// Stops watching: signals still pending are dropped, the mask is restored and what was taken is
// forgotten. For a watch that only one step needed (tests of that step).
void StopWatchingCancelSignals();
bool WatchingCancelSignals();

// Readable while a watched signal is pending; -1 when not watching.
int CancelSignalFd();
// Takes the next pending watched signal (0 when none is pending) and remembers the first one taken.
int TakeCancelSignal();
// The first cancel signal that came (any still pending are taken first); 0 when none came or when not
// watching.
int CancelledBy();

// Interrupts what the thread `thread` waits for (a blocking write or poll ends with EINTR), by SIGURG,
// whose handler does nothing (set up on the first call). For a write waiting on an output that was given
// up (GiveUpOutput). Safe from any thread.
void InterruptThread(pthread_t thread);

// The watched signals, and the signal mask the watching thread had before: what a program started by
// this process is to get back (default actions, that mask).
const sigset_t& WatchedSignals();
const sigset_t& MaskBeforeWatching();

}  // namespace kit::base::os
