// simpleWriter: the bare-message log hook of the adapter runtime, used unless -new-log is given. It
// writes each entry's message alone (no time, level or name) with a line break added where missing.
// It shares its Writer (the runtime's: its Env's standard output). Fire and FireBatch are
// safe from any thread as long as the Writer is: each message and its line break go out in one Write
// (the messages of a batch together), which an FdWriter keeps whole. `w` is set before the hook is added
// to a logger, then read-only.
#pragma once

#include <memory>
#include <vector>

#include "base/writer.h"
#include "log/log.h"

namespace kit::sdk {

class simpleWriter final : public log::Hook {
 public:
  explicit simpleWriter(std::shared_ptr<base::Writer> w) : w(std::move(w)) {}

  // All seven levels, panic to trace.
  std::vector<log::Level> Levels() const override;
  // Writes the message, plus a line break when it is empty or does not end with one, in one write;
  // gives the write's error.
  base::Error Fire(const log::Entry& e) override;
  // The messages of the batch, each as Fire writes it, in one write; a message of kLongMessage bytes or
  // more is written on its own, from where it stands (WriteParts). A failed write fails every entry in it.
  void FireBatch(std::span<const log::Entry* const> batch, std::vector<log::HookFailure>& failed) override;

  std::shared_ptr<base::Writer> w;
};

}  // namespace kit::sdk
