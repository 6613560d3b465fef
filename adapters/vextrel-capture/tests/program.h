// Test fixture for black-box tests of the built vextrel-capture program: a temporary directory (also the
// program's TMPDIR, so what a run creates goes with it), state files for both workflows, fake tools
// written as shell scripts, and runs of the program (or of its tests' build, with short waits) with its
// output captured (testsupport's runProgram). Used by every black-box test of the program; each test owns
// its fixture and uses it from the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/vextrel-capture/state.h"
#include "testsupport/process.h"
#include "testsupport/saved_state.h"

namespace vextrel::testing {

inline const std::string kProgram = BUILD_DIR "/adapters/vextrel-capture/vextrel-capture";
// The program with the waits given as its first argument (tests/vextrel_capture_for_tests.cpp).
inline const std::string kProgramForTests = BUILD_DIR "/adapters/vextrel-capture/vextrel-capture-for-tests";
inline const std::string kSampleTool = BUILD_DIR "/examples/vextrel-tool";

class Program : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir(path("tmp").c_str(), 0700); }

  std::string path(const std::string& rel) const { return tmp.file(rel); }

  // A shell script in the test's directory.
  std::string script(const std::string& name, const std::string& body) const {
    std::string p = path(name);
    kit::testsupport::writeFile(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  std::string home() const { return path("home"); }

  // A state for the Vextrel workflow, or for the Kestrum workflow, with the tool at `tool`.
  nlohmann::json vextrelState(const std::string& tool) const {
    return {{"adapter", {{"home", home()}}},
            {"vextrel",
             {{"execution", {{"path", tool}}},
              {"connect",
               {{"url", "https://connect.example"},
                {"user", {{"name", "alice"}, {"password", "pw-SECRET-1a2b3c"}}},
                {"stream", {{"name", "main"}}}}}}}};
  }
  nlohmann::json kestrumState(const std::string& tool, const std::string& token = "tok-SECRET-9f8e7d") const {
    return {{"adapter", {{"home", home()}}},
            {"vextrel", {{"execution", {{"path", tool}}}}},
            {"kestrum",
             {{"serverUrl", "https://kestrum.example"},
              {"accessToken", token},
              {"test", {{"sast", {{"streamId", "sid-1"}, {"id", "tid-1"}}}}}}}};
  }

  std::string statePath() const { return path("state.json"); }
  void writeState(const nlohmann::json& state) const {
    kit::testsupport::writeFile(statePath(), state.dump(2));
  }
  nlohmann::json readState() const { return nlohmann::json::parse(read(statePath())); }

  static std::string read(const std::string& p) { return kit::testsupport::readFile(p); }
  // Whether `text` holds `part`.
  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

  // The state file as the program saves the record it loaded from `text` when the run changed nothing:
  // its own keys alone, in its order and layout, empty values left out but vextrel.completed.
  static std::string savedUnchanged(const std::string& text) {
    return kit::testsupport::savedUnchanged<State>(text);
  }

  // Runs the program with `options` and the state file, in this process's environment plus `env` and
  // TMPDIR, its standard output read as `pacing` says. With `timing` ("quiet,limit,grace" in
  // milliseconds) it is the tests' build of the program, which waits that long instead.
  kit::testsupport::ProcessResult runPaced(const std::vector<std::string>& options,
                                           const kit::testsupport::RunOptions& pacing,
                                           const std::map<std::string, std::string>& env = {},
                                           const std::string& timing = "") const {
    std::vector<std::string> argv{timing.empty() ? kProgram : kProgramForTests};
    if (!timing.empty()) argv.push_back(timing);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(statePath());
    std::vector<std::string> vars{"TMPDIR=" + path("tmp")};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    return kit::testsupport::runProgram(argv, vars, pacing);
  }
  kit::testsupport::ProcessResult run(const std::vector<std::string>& options,
                                      const std::map<std::string, std::string>& env = {},
                                      const std::string& timing = "") const {
    return runPaced(options, {}, env, timing);
  }

  // Runs the program on the state file through `sh -c '<before>exec "$0" "$@"<after>'` (TMPDIR set as in
  // run()): what the shell does first (a limit, a directory, a signal's action) or to the program's
  // descriptors.
  kit::testsupport::ProcessResult runInShell(const std::string& before, const std::string& after = "") const {
    return kit::testsupport::runProgram(
        {"/bin/sh", "-c", before + "exec \"$0\" \"$@\"" + after, kProgram, statePath()},
        {"TMPDIR=" + path("tmp")});
  }

  // The pid written into the file `file` of the test's directory; 0 when there is none.
  pid_t pidIn(const std::string& file) const {
    pid_t pid = 0;
    std::ifstream(path(file)) >> pid;
    return pid;
  }

  // Whether `pid` ends within `bound` (a zombie that no one reaps counts as ended); polled.
  static bool endsWithin(pid_t pid, std::chrono::seconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound;;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string skip, state;
      if (!(stat >> skip >> skip >> state) || state == "Z") return true;
      if (std::chrono::steady_clock::now() > until) return false;
    }
  }

  // The JSON log lines of `out` (lines that are not JSON are skipped).
  static std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::stringstream s(out);
    for (std::string l; std::getline(s, l);) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
  }

  // The text after "<name>=" on the first line of `text` that holds it, up to the line end.
  static std::string valueAfter(const std::string& text, const std::string& name) {
    auto at = text.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
  }

  kit::testsupport::TempDir tmp;
};

}  // namespace vextrel::testing
