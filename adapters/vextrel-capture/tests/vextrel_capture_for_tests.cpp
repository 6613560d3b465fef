// vextrel-capture as the black-box tests run it when they need short waits: its first argument gives
// them, "QUIET,LIMIT,GRACE[,PROGRESS]" in milliseconds (how long both streams must have been quiet after
// the tool's exit, the latest they are read after it, the grace before a cancelled tool is killed, and
// how often a progress meter's line is logged); the rest is the program's own command line. Built with
// the tests only, never installed: the program itself reads no test setting.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "adapters/vextrel-capture/driver.h"
#include "testsupport/number_list.h"

namespace {

// The numbers of "quiet,limit,grace[,progress]"; none when the text is anything else.
std::optional<vextrel::RunTiming> parseTiming(std::string_view s) {
  auto ms = kit::testsupport::numberList<long long>(s, 3, 4);
  if (!ms || std::any_of(ms->begin(), ms->end(), [](long long n) { return n < 0; })) return std::nullopt;
  using std::chrono::milliseconds;
  vextrel::RunTiming t{milliseconds((*ms)[0]), milliseconds((*ms)[1]), milliseconds((*ms)[2])};
  if (ms->size() == 4) t.progress = milliseconds((*ms)[3]);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<vextrel::RunTiming> timing = argc > 1 ? parseTiming(argv[1]) : std::nullopt;
  if (!timing) {
    std::fprintf(stderr, "usage: %s QUIET,LIMIT,GRACE[,PROGRESS] [options] statefile (milliseconds)\n",
                 argv[0]);
    return 2;
  }
  argv[1] = argv[0];  // the program's own command line, its name first
  vextrel::captureMain(argc - 1, argv + 1, *timing);
}
