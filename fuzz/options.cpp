// Fuzz target: the option parser on the seven options both adapters have (each has -dry-run too, one more
// boolean option, parsed as the others are). The input is the command line, one argument per
// NUL-separated piece. Parsing must end, and on success what is left unparsed must be the tail of the
// command line, unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cliopt/flag_set.h"
#include "testsupport/string_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  kit::cliopt::FlagSet set("fuzz");
  auto out = std::make_shared<kit::testsupport::StringWriter>();
  set.SetOutput(out);
  bool model = false, debug = false, newLog = false, jsonLog = false, version = false;
  std::string stage, name;
  set.BoolVar(&model, "model", false, "Print the schemas and types to stdout.");
  set.BoolVar(&debug, "debug", false, "Set the logging level to DEBUG.");
  set.BoolVar(&newLog, "new-log", false,
              "Set the logs to formatted console lines (JSON lines with -json-log).");
  set.BoolVar(&jsonLog, "json-log", false, "Set the logs to json structure log.");
  set.StringVar(&stage, "stage", "", "Set the stage of current adapter.");
  set.StringVar(&name, "name", "Quillmark", "Set adapter name.");
  set.BoolVar(&version, "version", false, "Print the version to stdout.");
  set.Arg("statefile",
          "The JSON state file: read at the start, written back at the end. Always the last argument.");

  if (!set.Parse(args).ok()) return 0;
  const auto& rest = set.Args();
  if (rest.size() > args.size() ||
      !std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size()))) {
    std::fprintf(stderr, "the arguments left are not the tail of the command line\n");
    std::abort();
  }
  return 0;
}
