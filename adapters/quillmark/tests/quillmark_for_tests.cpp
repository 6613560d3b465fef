// quillmark as the black-box tests run it when they need a smaller bound on GitHub's answers: its first
// argument is the longest answer body in bytes that a request takes (a listing then holds at most twice
// that); the rest is the program's own command line. Everything else, GitHub's pace included, is the
// program's. Built with the tests only, never installed: the program itself reads no test setting.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "adapters/quillmark/entry.h"
#include "apiclient/apiclient.h"

namespace {

std::size_t answerLimit = 0;  // set once in main, before the run

}  // namespace

int main(int argc, char** argv) {
  std::string_view arg = argc > 1 ? argv[1] : "";
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), answerLimit);
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || answerLimit == 0) {
    std::fprintf(stderr, "usage: %s ANSWER_BYTES [options] statefile\n", argv[0]);
    return 2;
  }
  argv[1] = argv[0];  // the program's own command line, its name first
  quillmark::programMain(argc - 1, argv + 1,
                         [](const std::string& service, const std::string& baseURL,
                            const std::vector<kit::apiclient::Option>& opts) {
                           std::vector<kit::apiclient::Option> all = opts;
                           all.push_back(kit::apiclient::WithAnswerLimit(answerLimit));
                           return kit::apiclient::New(service, baseURL, all);
                         });
}
