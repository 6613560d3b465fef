// The adapters' option list as their help and usage line show it, for the tests that run a program's
// command line. Header only; a pure function.
#pragma once

#include <string>

namespace kit::testsupport {

// Every option with two dashes, then the state-file argument; `name` is -name's default, the adapter's
// display name. -dry-run is there for a program that offers a dry run (`dryRun`).
inline std::string optionList(const std::string& name, bool dryRun = false) {
  return "  --debug\n"
         "    \tSet the logging level to DEBUG.\n" +
         std::string(dryRun ? "  --dry-run\n"
                              "    \tLog what the run would do, doing none of it.\n"
                            : "") +
         "  --json-log\n"
         "    \tSet the logs to json structure log.\n"
         "  --model\n"
         "    \tPrint the schemas and types to stdout.\n"
         "  --name string\n"
         "    \tSet adapter name. (default \"" +
         name +
         "\")\n"
         "  --new-log\n"
         "    \tSet the logs to formatted console lines (JSON lines with -json-log).\n"
         "  --stage string\n"
         "    \tSet the stage of current adapter.\n"
         "  --version\n"
         "    \tPrint the version to stdout.\n"
         "  statefile\n"
         "    \tThe JSON state file: read at the start, written back at the end. Always the last argument.\n";
}

}  // namespace kit::testsupport
