// quillmark as the black-box tests run it when they need shorter waits or a smaller bound on GitHub's
// answers: its first argument is "SPACING,FIRST,SECOND[,ANSWER_BYTES]", the least time between two writes
// and the waits before a read is tried the second and the third time, in milliseconds, then the longest
// answer body in bytes that a request takes (a listing then holds at most twice that); the rest is the
// program's own command line. Everything else is the program's. Built with the tests only, never
// installed: the program itself reads no test setting.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "adapters/quillmark/entry.h"
#include "apiclient/apiclient.h"
#include "testsupport/number_list.h"

namespace {

struct Setting {
  quillmark::Timings timings;
  std::size_t answerLimit = 0;  // 0: the client's own
};

// The numbers of "spacing,first,second[,answerBytes]"; none when the text is anything else.
std::optional<Setting> parseSetting(std::string_view s) {
  auto n = kit::testsupport::numberList<unsigned long long>(s, 3, 4);
  if (!n || (n->size() == 4 && (*n)[3] == 0)) return std::nullopt;
  using std::chrono::milliseconds;
  Setting out;
  out.timings = {milliseconds((*n)[0]), {milliseconds((*n)[1]), milliseconds((*n)[2])}};
  if (n->size() == 4) out.answerLimit = (*n)[3];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Setting> setting = argc > 1 ? parseSetting(argv[1]) : std::nullopt;
  if (!setting) {
    std::fprintf(
        stderr,
        "usage: %s SPACING,FIRST,SECOND[,ANSWER_BYTES] [options] statefile (milliseconds, then bytes)\n",
        argv[0]);
    return 2;
  }
  argv[1] = argv[0];  // the program's own command line, its name first
  const std::size_t answerLimit = setting->answerLimit;
  quillmark::programMain(
      argc - 1, argv + 1,
      [answerLimit](const std::string& service, const std::string& baseURL,
                    const std::vector<kit::apiclient::Option>& opts) {
        std::vector<kit::apiclient::Option> all = opts;
        if (answerLimit > 0) all.push_back(kit::apiclient::WithAnswerLimit(answerLimit));
        return kit::apiclient::New(service, baseURL, all);
      },
      setting->timings);
}
