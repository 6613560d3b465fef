// The bare-message log hook.
#include "sdk/simple_writer.h"

#include <unistd.h>

namespace kit::sdk {

std::vector<log::Level> simpleWriter::Levels() const { return log::AllLevels(); }

Error simpleWriter::Fire(const log::Entry& e) {
  std::string_view msg = e.message;
  std::string line;
  if (msg.empty() || msg.back() != '\n') {
    line.reserve(msg.size() + 1);
    line.append(msg).push_back('\n');
    msg = line;
  }
  auto n = w->Write(msg);
  return n ? Error() : n.error();
}

std::shared_ptr<simpleWriter> newSimpleWriter() {
  return std::make_shared<simpleWriter>(std::make_shared<FdWriter>(STDOUT_FILENO));
}

}  // namespace kit::sdk
