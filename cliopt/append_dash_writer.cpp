// Doubling the dash of help blocks.
#include "cliopt/append_dash_writer.h"

namespace kit::cliopt {

base::Result<std::size_t> appendDashWriter::Write(std::string_view data) {
  if (data.size() >= 3 && data.substr(0, 3) == "  -") {
    (void)w->Write("  --");
    (void)w->Write(data.substr(3));
  } else {
    (void)w->Write(data);
  }
  return data.size();
}

}  // namespace kit::cliopt
