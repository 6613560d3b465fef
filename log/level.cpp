// Level names and level parsing.
#include <array>
#include <cstdint>

#include "base/quote.h"
#include "base/text.h"
#include "log/log.h"

namespace kit::log {
namespace {

// The order must match the numbers of Level: LevelName uses the level as an index, and levelNamed
// casts an index back.
constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning",
                                                    "info",  "debug", "trace"};

}  // namespace

const std::vector<Level>& AllLevels() {
  // Built on the first call; later calls return the same vector.
  static const std::vector<Level> kAll = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                                          Level::kInfo,  Level::kDebug, Level::kTrace};
  return kAll;
}

std::string_view LevelName(Level l) {
  // Unsigned, so one upper bound rejects every unnamed value.
  auto n = static_cast<std::uint32_t>(l);
  return n < kNames.size() ? kNames[n] : std::string_view("unknown");
}

std::optional<Level> levelNamed(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The whole text must match: " info" with its blank names no level.
    if (base::equalFoldASCII(text, kNames[i])) return static_cast<Level>(i);
  }
  // An alias for parsing only; LevelName still gives "warning".
  if (base::equalFoldASCII(text, "warn")) return Level::kWarning;
  return std::nullopt;
}

base::Result<Level> ParseLevel(std::string_view text) {
  if (std::optional<Level> l = levelNamed(text)) return *l;
  // Quoting keeps control characters in the input from breaking up the message.
  return base::Error::New(base::ErrorCode::kInvalid, "not a valid log level: " + base::Quote(text));
}

}  // namespace kit::log
