// The two threads that relay the tool's standard output and standard error into their line writers, and
// the rules by which they stop: at the end of their stream; after the tool's exit, once both streams
// have been quiet for a while or at the latest a fixed time after the exit; or when told to. Used by
// Command::Run, whose thread alone calls the operations below. The readers own their threads and wake-up
// pipes; the descriptors and writers they are given stay the caller's and must outlive them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "adapters/vextrel-capture/pipes.h"
#include "log/log_writer.h"

namespace vextrel {

class OutputReaders {
 public:
  // Starts both readers on the read ends `outFd` and `errFd`, which stay the caller's. After the tool's
  // exit a reader stops when neither stream (of those still open) gave anything for `quiet`, or `limit`
  // after the exit; it first relays everything its stream holds at that moment. The two streams are
  // watched as one: nothing that one carries while the other is still active is dropped. Throws
  // std::system_error (with no thread left running) when a thread or a pipe cannot be made.
  OutputReaders(int outFd, int errFd, kit::log::LogWriter& out, kit::log::LogWriter& err,
                std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Stops and joins the readers if join was not called.
  ~OutputReaders();
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  // The tool has exited: from now on the bounds above apply.
  void toolExited();
  // Each reader relays what its stream holds now and stops.
  void finish();
  // Interrupts what each reader waits for with a signal (SIGURG, whose handler does nothing), so that a
  // write waiting on an output that was given up (kit::base::os::GiveUpOutput) fails. A reader may start such
  // a wait just after: call it again until done().
  void interrupt();
  // Readable once both readers have stopped (then done() is true).
  int doneFd() const { return doneRead_.get(); }
  bool done();
  // Waits for both readers. Whether one of them stopped while its stream was still open (something the
  // tool started still holds it).
  bool join();

 private:
  // Relays `fd` into `w` until it stops; true when the stream reached its end.
  bool relay(int fd, kit::log::LogWriter& w);

  std::chrono::milliseconds quiet_, limit_;
  // When the tool exited (steady clock, nanoseconds; -1 while it runs), and whether to finish now. Each
  // is also told through a pipe, written once and never read, so that a reader waiting in poll wakes up.
  std::atomic<std::int64_t> exitedAt_{-1};
  // When either stream last gave something after the tool's exit (the exit itself at first).
  std::atomic<std::int64_t> lastActive_{-1};
  std::atomic<bool> finish_{false};
  kit::base::os::FileDesc exitedRead_, exitedWrite_, finishRead_, finishWrite_;
  kit::base::os::FileDesc doneRead_, doneWrite_;  // one byte from each reader as it stops
  int stopped_ = 0;
  bool stillOpen_[2] = {false, false};
  std::thread threads_[2];
};

}  // namespace vextrel
