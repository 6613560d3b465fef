// The process-wide copy of the command line.
#include "base/args.h"

namespace kit::base {
namespace {
std::vector<std::string>& store() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetArgs(int argc, char** argv) { store().assign(argv, argv + argc); }
void SetArgs(std::vector<std::string> args) { store() = std::move(args); }
const std::vector<std::string>& Args() { return store(); }

}  // namespace kit::base
