// The relay of the tool's output: each line of the tool's standard output or standard error becomes a
// log entry at the level the line names ("[capture warning] slow"), or info; the lines of one write are
// logged together (LogEntries), so each output writes them at once with one write. Used by the driver,
// which owns the writers it asks for and feeds each from its own thread; the handlers share no mutable
// state, and parse may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "log/log.h"
#include "log/log_writer.h"

namespace vextrel {

// A progress meter's line (text after a carriage return, without its line feed yet) is logged at most
// this often while it keeps changing.
inline constexpr int kProgressSeconds = 5;

// A line writer whose handler relays the lines of each write; `fromError` is true for the tool's
// standard error. Control sequences (CSI: colours, erase-line, cursor moves) are left out of each line
// before it is read, so that they hide no level and reach no message. The default logger's mask (see
// secret_mask.h) masks what is relayed, as it masks every line.
// Progress meters show (kit::log::LogWriter::showProgress): a line is relayed as its last update, and a
// line without its line feed yet logs its latest update at most every `progress` while it changes.
std::unique_ptr<kit::log::LogWriter> newLogWriter(
    bool fromError, std::chrono::milliseconds progress = std::chrono::seconds(kProgressSeconds));

// Reads one line (line feeds anywhere in it are dropped). A line of the form "[word level] message" or
// "[level] message" gives an entry at that level with the message; the first word, if any, is carried
// as the `extras` field. Any other line gives an info entry with the whole text. Every entry carries
// external_parsed=true. Fails only when the level word is not a level.
kit::base::Result<kit::log::Entry> parse(std::string_view logLine);

}  // namespace vextrel
