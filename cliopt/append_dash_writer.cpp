// Doubling the dash of help blocks.
#include "cliopt/append_dash_writer.h"

namespace kit::cliopt {

base::Result<std::size_t> appendDashWriter::Write(std::string_view data) {
  // The option parser's help and error lines: one that cannot be written has nowhere else to go, and the
  // parse result says what went wrong all the same.
  if (data.size() >= 3 && data.substr(0, 3) == "  -") {
    (void)w->Write("  --");
    (void)w->Write(data.substr(3));
  } else {
    (void)w->Write(data);
  }
  return data.size();
}

}  // namespace kit::cliopt
