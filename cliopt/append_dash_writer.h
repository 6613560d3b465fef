// appendDashWriter: the output stream of the process-wide option set. It doubles the dash of every help
// block ("  -name" becomes "  --name") so the help shows options with two dashes, while error lines keep
// theirs. Stateless apart from the stream it forwards to, which it shares (shared_ptr). One thread at a
// time: a help block goes on as two writes, which another thread's write could come between.
#pragma once

#include <memory>
#include <string_view>

#include "base/writer.h"

namespace kit::cliopt {

class appendDashWriter final : public base::Writer {
 public:
  explicit appendDashWriter(std::shared_ptr<base::Writer> w) : w(std::move(w)) {}
  // Data of at least three bytes that begins with "  -" goes on as "  --" and the rest (two writes);
  // anything else goes on unchanged. Always gives the length of `data` and no error.
  base::Result<std::size_t> Write(std::string_view data) override;

  std::shared_ptr<base::Writer> w;
};

}  // namespace kit::cliopt
