// Black-box tests: the built program on temporary state files, with the sample tool or small fake tools.
#include "adapters/vextrel-capture/tests/program.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testsupport/option_list.h"

// GCC 12 at -O2 and above warns falsely (-Wrestrict) on the string concatenations of these tests once its
// own std::string code is inlined here (a known GCC 12 bug); every other warning stays on.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace vextrel {
namespace {

using nlohmann::json;
using testing::kSampleTool;
using RunResult = kit::testsupport::ProcessResult;
using namespace std::string_literals;

class ProgramTest : public testing::Program {
 protected:
  // The token file of the run, from its debug line.
  static std::string tokenFileOf(const std::string& out) {
    return valueAfter(out, "VEXTREL_CACHE_API_TOKEN_FILE");
  }
};

// Each configuration error names the keys to give, and a dry run, which is how a state file is checked,
// reports each as a run does; only a tool that cannot be started is found by a run alone.
TEST_F(ProgramTest, ConfigurationErrorsNameTheKeys) {
  const std::string marks = script("marks", "touch " + path("started"));
  json noPassword = vextrelState(marks);
  noPassword["vextrel"]["connect"]["user"]["password"] = "";
  json tokenOnly = {{"vextrel", {{"execution", {{"path", marks}}}}}, {"kestrum", {{"accessToken", "t"}}}};
  json both = vextrelState(marks);
  both["kestrum"] = {{"serverUrl", "https://kestrum.example"}};
  json noStream = vextrelState(marks);
  noStream["vextrel"]["connect"].erase("stream");
  json nulInStream = vextrelState(marks);
  nulInStream["vextrel"]["connect"]["stream"]["name"] = "main"s + '\0';
  json listForText = vextrelState(marks);
  listForText["adapter"]["home"] = {"/home/ci"};
  json missingTool = vextrelState(path("no-such-tool"));
  struct Case {
    const char* name;
    json state;
    std::string line;
    int exitCode;
    bool runOnly = false;  // the error comes from starting the tool: a dry run, which starts none, exits 0
  } cases[] = {
      {"no tool",
       {{"kestrum", {{"accessToken", "t"}}}},
       "mandatory data required to perform Vextrel Capture is missing: vextrel.execution.path is empty or "
       "not "
       "given",
       1},
      {"no password", noPassword,
       "Failed to get workflow: missing required fields: vextrel.connect.user.password is empty or not given "
       "(the Vextrel workflow needs vextrel.connect.url, vextrel.connect.user.name and "
       "vextrel.connect.user.password; the Kestrum workflow one of kestrum.serverUrl, kestrum.accessToken "
       "and "
       "kestrum.test.sast.streamId)",
       1},
      {"both workflows", both,
       "Failed to get workflow: kestrum and Vextrel Connect cannot both be configured: Kestrum by "
       "kestrum.serverUrl, Vextrel Connect by vextrel.connect.url, vextrel.connect.user.name and "
       "vextrel.connect.user.password; keep the keys of one workflow",
       1},
      {"no stream", noStream,
       "Failed to get args: the resource \"vextrel.connect.stream.name\" cannot be empty when running "
       "Vextrel "
       "Connect Workflow",
       1},
      {"NUL byte", nulInStream, "start " + marks + ": vextrel.connect.stream.name holds a NUL byte", 1},
      {"wrong kind", listForText,
       "json: cannot unmarshal array into field State.adapter.home of type string: key adapter.home", 1},
      {"caching without the server and the key", tokenOnly,
       "mandatory data required to enable Vextrel Caching is missing and hence caching will not be "
       "performed: "
       "kestrum.serverUrl and kestrum.test.sast.streamId are empty or not given",
       0},
      {"tool not there", missingTool,
       "start " + path("no-such-tool") + ": no such file or directory (check vextrel.execution.path)", 1,
       true},
  };
  for (const Case& c : cases) {
    for (bool dryRun : {false, true}) {
      std::string name = c.name + (dryRun ? " (dry run)"s : "");
      writeState(c.state);
      ::unlink(path("started").c_str());
      RunResult r = run(dryRun ? std::vector<std::string>{"-dry-run"} : std::vector<std::string>{});
      bool found = ("\n" + r.out).find("\n" + c.line + "\n") != std::string::npos;
      EXPECT_EQ(found, !(dryRun && c.runOnly)) << name << "\n" << r.out;
      EXPECT_EQ(r.exitCode, dryRun && c.runOnly ? 0 : c.exitCode) << name << r.out;
      if (dryRun) {
        EXPECT_FALSE(exists(path("started"))) << name << ": the tool ran";
      }
    }
  }
}

TEST_F(ProgramTest, AnEmptyProgramNameIsShownAsGiven) {
  // exec -a starts the program with an argument 0 of its own.
  RunResult r = kit::testsupport::runProgram({"/bin/bash", "-c", "exec -a '' \"$0\" -h", testing::kProgram});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Usage of :\n") << r.err;
}

TEST_F(ProgramTest, CommandLineWithoutAStateFile) {
  const std::string optionList = kit::testsupport::optionList("Vextrel Capture", /*dryRun=*/true);
  const std::string usage = "usage: vextrel-capture [options] statefile\n" + optionList;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, "vextrel-capture "s + KIT_VERSION + "\n", ""},
      {{"-version", statePath()}, 0, "vextrel-capture "s + KIT_VERSION + "\n", ""},
      {{}, 2, "", usage},
      {{"-debug", "-new-log"}, 2, "", usage},
      {{"-help"}, 0, "", "Usage of " + testing::kProgram + ":\n" + optionList},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{testing::kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = kit::testsupport::runProgram(argv);
    std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, c.code) << args;
    EXPECT_EQ(r.out, c.out) << args;
    EXPECT_EQ(r.err, c.err) << args;
  }
}

// Keys written flat are warned about, with their nested form and never their value, and the run goes on
// as it would without them.
TEST_F(ProgramTest, FlatKeysAreWarnedAboutAndTheRunGoesOn) {
  json s = kestrumState(kSampleTool);
  s["vextrel.connect.user.password"] = "pw-SECRET-1a2b3c";
  s["Travine.Diagnostics"] = true;
  s["vextrel.execution"] = {{"path", "/elsewhere"}};
  writeState(s);

  RunResult r = run({});

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string warning = "the state file's key \"";
  const std::string nested = "\" is not read: keys are nested objects, write it as ";
  EXPECT_EQ(r.out.substr(0, r.out.find("Identified workflow")),
            warning + "Travine.Diagnostics" + nested + R"({"travine": {"diagnostics": ...}})" + "\n" +
                warning + "vextrel.connect.user.password" + nested +
                R"({"vextrel": {"connect": {"user": {"password": ...}}}})" + "\n" + warning +
                "vextrel.execution" + nested + R"({"vextrel": {"execution": ...}})" + "\n")
      << r.out;
  EXPECT_EQ(r.out.find("pw-SECRET"), std::string::npos) << r.out;
  EXPECT_EQ(readState()["vextrel"]["completed"], true);
}

// A value of the wrong kind ends the run before the tool starts, named by its key; the state file stays
// as it was.
TEST_F(ProgramTest, TypeErrorsNameTheKey) {
  const std::string at = "json: cannot unmarshal ";
  struct Case {
    json command;
    std::string line;
  } cases[] = {
      {"make",
       at + "string into field State.vextrel.build.command of type []string: key vextrel.build.command"},
      {{"sh", 1},
       at + "number into field State.vextrel.build.command of type string: key vextrel.build.command[1]"},
  };
  for (const auto& c : cases) {
    json s = kestrumState(kSampleTool);
    s["vextrel"]["build"] = {{"command", c.command}};
    writeState(s);
    const std::string before = read(statePath());
    RunResult r = run({});
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(read(statePath()), before);
  }
}

TEST_F(ProgramTest, VextrelWorkedExampleWithTheSampleTool) {
  json s = vextrelState(kSampleTool);
  s["project"] = {{"directory", tmp.path()}};
  s["environment"] = {{"scan", {{"pull", true}}}};
  s["vextrel"]["build"] = {{"command", {"sh", "-c", "echo built"}}};
  writeState(s);

  RunResult r = run({});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  json after = readState();
  const std::string report = after["vextrel"]["connect"]["results"]["comparison"]["path"];
  EXPECT_EQ(report.rfind(path("tmp/"), 0), 0u) << report;
  EXPECT_TRUE(exists(report)) << "the tool wrote the report where it was told";
  EXPECT_EQ(after["vextrel"]["completed"], true);
  EXPECT_EQ(after["vextrel"]["idir"]["path"], home() + "/idir");
  EXPECT_NE(r.out.find("command: " + kSampleTool + " scan --project-dir " + tmp.path() + " --dir " + home() +
                       "/idir -o analyze.location=connect -o commit.connect.url=https://connect.example -o "
                       "commit.connect.stream=main -o commit.connect.comparison-report=" +
                       report + " -- sh -c echo built\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nbuilt\n"), std::string::npos);
}

TEST_F(ProgramTest, KestrumWorkedExampleWithTheSampleTool) {
  json s = kestrumState(kSampleTool);
  s["vextrel"]["idir"] = {{"path", path("cap")}};
  s["vextrel"]["local"] = true;
  s["vextrel"]["build"] = {{"command", {script("build.sh", "echo compiling")}}};
  s["travine"] = {{"diagnostics", true}};
  writeState(s);

  RunResult r = run({"-new-log", "-debug"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  json after = readState();
  EXPECT_EQ(after["vextrel"]["completed"], true);
  EXPECT_EQ(after["vextrel"]["idir"]["path"], path("cap/idir"));
  const std::string archive = after["kestrum"]["artifacts"]["vextrel"]["path"];
  EXPECT_TRUE(exists(archive)) << archive;
  EXPECT_NE(r.out.find("INFO: command: " + kSampleTool + " capture --dir " + path("cap/idir") +
                       " -o analyze.location=local -- " + path("build.sh") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("INFO: compiling\n"), std::string::npos);
  EXPECT_NE(r.out.find("[cache]  INFO: using the cache at https://kestrum.example with key sid-1\n"),
            std::string::npos);
  EXPECT_EQ(read(home() + "/idir/capture.log"), read(path("cap/idir/capture.log"))) << "the diagnostic copy";
  const std::string tokenFile = tokenFileOf(r.out);
  ASSERT_FALSE(tokenFile.empty());
  EXPECT_FALSE(exists(tokenFile)) << "the clean-up removed the token file";
}

TEST_F(ProgramTest, TheToolSeesItsVariablesAndTokenFile) {
  const std::string token = "tok\"en $(not run) ;x\twith\nline";
  std::string tool = script("dump", "out=" + tmp.path() + R"sh(
env > "$out/env.txt"
if [ -n "$VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE" ]; then
  cp "$VEXTREL_CACHE_API_TOKEN_FILE" "$out/token.copy"
  stat -c '%a' "$VEXTREL_CACHE_API_TOKEN_FILE" "$(dirname "$VEXTREL_CACHE_API_TOKEN_FILE")" \
    "$(dirname "$VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE")" > "$out/modes.txt"
fi)sh");
  struct Case {
    const char* name;
    json state;
    std::map<std::string, std::string> vars;  // "" for a variable that must be absent
    std::map<std::string, std::string> inherited = {};
  } cases[] = {
      {"vextrel, with an inherited token file variable",
       vextrelState(tool),
       {{"VEXTREL_CLI_CONNECT_USERNAME", "alice"},
        {"VEXTREL_CLI_CONNECT_PASSWORD", "pw-SECRET-1a2b3c"},
        {"VEXTREL_CACHE_URL", ""},
        {"VEXTREL_CLI_KESTRUM_CLIENT", ""}},
       {{"VEXTREL_CACHE_API_TOKEN_FILE", path("precious")}}},
      {"kestrum",
       kestrumState(tool, token),
       {{"VEXTREL_CACHE_URL", "https://kestrum.example"},
        {"VEXTREL_CACHE_KEY", "sid-1"},
        {"VEXTREL_CLI_KESTRUM_CLIENT", "true"},
        {"KESTRUM_TEST_ID", "tid-1"},
        {"VEXTREL_CLI_CONNECT_USERNAME", ""}}},
  };
  kit::testsupport::writeFile(path("precious"), "not the run's");
  for (const Case& c : cases) {
    writeState(c.state);
    RunResult r = run({"-debug"}, c.inherited);
    ASSERT_EQ(r.exitCode, 0) << c.name << r.out;
    const std::string env = std::string("\n").append(read(path("env.txt")));
    for (const auto& [k, v] : c.vars) {
      EXPECT_EQ(env.find("\n" + k + "=") != std::string::npos, !v.empty()) << c.name << " " << k;
      if (!v.empty()) {
        EXPECT_EQ(valueAfter(env, "\n" + k), v) << c.name << " " << k;
      }
    }
  }
  // The Kestrum run, the last one: the archive and token paths as the tool saw them.
  const std::string env = std::string("\n").append(read(path("env.txt")));
  const std::string archive = valueAfter(env, "\nVEXTREL_CLI_CAPTURE_ZIP_ARCHIVE");
  EXPECT_EQ(archive, readState()["kestrum"]["artifacts"]["vextrel"]["path"]);
  EXPECT_EQ(archive.substr(archive.size() - 9), "/idir.zip");
  const std::string tokenFile = valueAfter(env, "\nVEXTREL_CACHE_API_TOKEN_FILE");
  EXPECT_EQ(tokenFile.rfind(path("tmp/kestrum_vextrel_cache"), 0), 0u) << tokenFile;
  EXPECT_EQ(tokenFile.substr(tokenFile.size() - 9), "/.authKey");
  EXPECT_EQ(read(path("token.copy")), token) << "exactly the token's bytes";
  EXPECT_EQ(read(path("modes.txt")), "600\n700\n700\n") << "token file, its directory, the archive directory";
  EXPECT_FALSE(exists(tokenFile));
  EXPECT_TRUE(exists(path("precious"))) << "a token file variable the run did not set is never acted on";
}

TEST_F(ProgramTest, NulBytesInStateValuesNeverReachTheTool) {
  // Cut at the NUL, each value would start another program or hand over another value than the state
  // holds: the run fails before the tool starts (and before its command line is logged), naming the key
  // and never the value, and cleans up.
  const std::string marks = script("marks", "touch " + path("started"));
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    json state;
    std::string line;  // the error line
  } cases[] = {
      {"tool path", vextrelState(marks + nul + "x"), "start: vextrel.execution.path holds a NUL byte"},
      {"build command word", vextrelState(marks),
       "start " + marks + ": vextrel.build.command holds a NUL byte"},
      {"stream name", vextrelState(marks),
       "start " + marks + ": vextrel.connect.stream.name holds a NUL byte"},
      {"password", vextrelState(marks),
       "Failed to set env: setenv VEXTREL_CLI_CONNECT_PASSWORD: vextrel.connect.user.password holds a NUL "
       "byte"},
      {"cache key", kestrumState(marks),
       "Failed to set env: setenv VEXTREL_CACHE_KEY: kestrum.test.sast.streamId holds a NUL byte"},
      {"test id", kestrumState(marks),
       "Failed to set env: setenv KESTRUM_TEST_ID: kestrum.test.sast.id holds a NUL byte"},
  };
  cases[1].state["vextrel"]["build"] = {{"command", {"make", "all" + nul + "; rm -rf /"}}};
  cases[2].state["vextrel"]["connect"]["stream"]["name"] = "main" + nul + "x";
  cases[3].state["vextrel"]["connect"]["user"]["password"] = "pw-SECRET" + nul + "-cut";
  cases[4].state["kestrum"]["test"]["sast"]["streamId"] = "sid" + nul + "x";
  cases[5].state["kestrum"]["test"]["sast"]["id"] = "tid" + nul + "x";
  for (const Case& c : cases) {
    writeState(c.state);
    RunResult r = run({"-debug"});
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out;
    EXPECT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.out.find("exit code"), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.out.find("pw-SECRET"), std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.out.find('\0'), std::string::npos) << c.name << ": a value with a NUL byte is shown";
    EXPECT_FALSE(exists(path("started"))) << c.name << ": the tool ran";
    if (c.state.contains("kestrum")) {
      const std::string tokenFile = valueAfter(r.out, "VEXTREL_CACHE_API_TOKEN_FILE");
      ASSERT_FALSE(tokenFile.empty()) << c.name << r.out;
      EXPECT_FALSE(exists(tokenFile)) << c.name << ": cleaned up";
    }
  }
}

TEST_F(ProgramTest, RelayOutcomes) {
  writeState(vextrelState(script("levels", R"(
printf '[ERROR] disk full out\n[capture warning] slow out\n[STATUS] 10%% done out\nCompiling main out\n\n'
printf '[debug] d out\n[trace] t out\n[fatal] f out\n[panic] p out\n[a b c] three words\n'
printf '[ERROR] disk full err\n[capture warning] slow err\n[STATUS] 10%% done err\nCompiling main err\n\n' >&2)")));

  RunResult r = run({"-new-log", "-json-log", "-debug"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, json> byMessage;
  int emptyLines = 0;
  for (json& j : jsonLines(r.out)) {
    if (j["msg"] == "" && j["level"] == "info" && j.value("external_parsed", false)) ++emptyLines;
    byMessage[j["msg"]] = j;
  }
  struct Case {
    std::string message, level;
    bool parsed;
    std::string extras;
  } cases[] = {
      {"disk full out", "error", true, ""},
      {"disk full err", "error", true, ""},
      {"slow out", "warning", true, "capture"},
      {"slow err", "warning", true, "capture"},
      {"[STATUS] 10% done out\n", "info", false, ""},
      {"[STATUS] 10% done err\n", "error", false, ""},
      {"Compiling main out", "info", true, ""},
      {"Compiling main err", "info", true, ""},
      {"d out", "debug", true, ""},
      {"f out", "fatal", true, ""},
      {"p out", "panic", true, ""},
      {"[a b c] three words", "info", true, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(byMessage.count(c.message)) << c.message << "\n" << r.out;
    const json& j = byMessage[c.message];
    EXPECT_EQ(j["level"], c.level) << c.message;
    EXPECT_EQ(j.contains("external_parsed"), c.parsed) << c.message;
    EXPECT_EQ(j.value("extras", ""), c.extras) << c.message;
    EXPECT_EQ(j["logger"], "Vextrel Capture") << c.message;
  }
  EXPECT_EQ(emptyLines, 2);
  EXPECT_FALSE(byMessage.count("t out")) << "trace lines are never written";
}

TEST_F(ProgramTest, EndsOfTheTool) {
  const std::string head =
      "Identified workflow: Vextrel\ncommand: %s scan --dir " + home() +
      "/idir -o analyze.location=connect -o commit.connect.url=https://connect.example -o "
      "commit.connect.stream=main -- sh -c echo a  b\n";
  struct Case {
    const char* name;
    std::string tool, tail;
    int exitCode;
    bool completedRead, completedAfter;
  } cases[] = {
      {"success", script("ok", "echo fine"), "fine\n", 0, false, true},
      {"exit 3", script("three", "echo working; exit 3"), "working\nexit status 3\nexit code: 3\n", 1, false,
       false},
      {"exit 3 keeps completed as read", path("three"), "working\nexit status 3\nexit code: 3\n", 1, true,
       true},
      {"signal", script("killed", "kill -TERM $$"),
       "the Vextrel tool was killed by signal 15 (Terminated)\nexit code: -1\n", 1, false, false},
      {"SIGKILL", script("killed9", "kill -KILL $$"),
       "the Vextrel tool was killed by signal 9 (Killed)\nexit code: -1\n", 1, false, false},
      {"missing", "/no/such/tool",
       "start /no/such/tool: no such file or directory (check vextrel.execution.path)\n", 1, false, false},
  };
  for (const Case& c : cases) {
    json s = vextrelState(c.tool);
    s["vextrel"]["completed"] = c.completedRead;
    s["vextrel"]["build"] = {{"command", {"sh", "-c", "echo a  b"}}};
    writeState(s);
    RunResult r = run({});
    std::string want = head;
    want.replace(want.find("%s"), 2, c.tool);
    EXPECT_EQ(r.out, want + c.tail) << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(readState()["vextrel"]["completed"], c.completedAfter) << c.name;
  }
}

// A tool that removes its token file itself leaves nothing to remove: the run succeeds, and its last line
// without a line end is relayed at the very end.
TEST_F(ProgramTest, ATokenFileTheToolRemovedCountsAsRemoved) {
  writeState(
      kestrumState(script("eats-token", R"(rm "$VEXTREL_CACHE_API_TOKEN_FILE"; printf 'no line end')")));
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string tail = "\nno line end\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(r.out.find("failed to perform cleanup"), std::string::npos) << r.out;
  EXPECT_EQ(readState()["vextrel"]["completed"], true);
}

TEST_F(ProgramTest, DiagnosticCopy) {
  // The Vextrel tool gets "scan --dir <idir> ...": $3 is the intermediate directory.
  std::string makesIdir = script("makes-idir", R"(mkdir -p "$3/sub" && echo data > "$3/sub/f")");
  std::string makesNothing = script("makes-nothing", "exit 0");
  json s = vextrelState(makesIdir);
  s["vextrel"]["idir"] = {{"path", path("cap")}};
  s["travine"] = {{"diagnostics", true}};
  writeState(s);
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(read(home() + "/idir/sub/f"), "data\n");

  s["vextrel"]["execution"]["path"] = makesNothing;
  s["vextrel"]["idir"]["path"] = path("cap2");
  s["adapter"]["home"] = path("home2");
  writeState(s);
  r = run({"-new-log", "-debug"});
  EXPECT_EQ(r.exitCode, 0) << "a failed copy changes nothing else";
  EXPECT_NE(r.out.find("WARNING: error occurred while copying idir inside " + path("home2") + ": lstat " +
                       path("cap2/idir") + ": no such file or directory\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readState()["vextrel"]["completed"], true);
}

TEST_F(ProgramTest, TheDiagnosticCopyNeverCopiesTheIntermediateDirectoryIntoItself) {
  // The tool writes a file into its intermediate directory ($3); the copy into the home must leave it.
  std::string tool = script("writes-idir", R"(mkdir -p "$3" && echo data > "$3/f")");
  struct Case {
    const char* name;
    std::string idirParent, home, reason;
  } cases[] = {
      {"onto itself: the home is the idir's parent", path("a"), path("a"),
       "the destination is the source itself"},
      {"into itself: the home lies in the idir", path("b"), path("b/idir/inner"),
       "the destination lies inside the source"},
  };
  for (const Case& c : cases) {
    json s = vextrelState(tool);
    s["vextrel"]["idir"] = {{"path", c.idirParent}};
    s["adapter"]["home"] = c.home;
    s["travine"] = {{"diagnostics", true}};
    writeState(s);
    RunResult r = run({"-new-log", "-debug"});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
    const std::string idir = c.idirParent + "/idir";
    EXPECT_NE(r.out.find("WARNING: error occurred while copying idir inside " + c.home + ": copy " + idir +
                         " to " + c.home + "/idir: " + c.reason + "\n"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_EQ(read(idir + "/f"), "data\n") << c.name;
    EXPECT_FALSE(exists(idir + "/inner")) << c.name << ": nothing copied";
  }
}

TEST_F(ProgramTest, SigtermWhileTheToolRunsEndsTheRunInOrder) {
  // As a CI runner cancelling the job: SIGTERM to vextrel-capture (the tool's parent) while the tool runs.
  writeState(kestrumState(script("sleeper", "printf partial >&2; kill -TERM $PPID; exec sleep 60")));
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 1) << "the program itself was not killed: " << r.signal;
  const std::string tail =
      "the Vextrel tool was killed by signal 15 (Terminated)\nexit code: -1\ncancelled by signal: "
      "Terminated\npartial\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  const std::string tokenFile = tokenFileOf(r.out);
  ASSERT_FALSE(tokenFile.empty());
  EXPECT_FALSE(exists(tokenFile)) << "cleaned up";
  EXPECT_NE(readState()["kestrum"]["artifacts"]["vextrel"].value("path", ""), "") << "state written back";
}

// Every log mode, a tool that echoes the secrets and fails, and a state file that does not read: neither
// the Connect password and the Kestrum access token nor the GitHub token that Quillmark keeps in the same
// state file ever show.
TEST_F(ProgramTest, SecretsNeverReachTheLog) {
  const std::string password = "pw-SECRET-1a2b3c", token = "tok-SECRET-9f8e7d",
                    githubToken = "ghp_TopSecretToken1234567890";
  std::string tool = script("leaky", R"(
echo "[INFO] password=$VEXTREL_CLI_CONNECT_PASSWORD"
echo "[$VEXTREL_CLI_CONNECT_PASSWORD info] as a word"
echo "$VEXTREL_CLI_CONNECT_PASSWORD" >&2
if [ -n "$VEXTREL_CACHE_API_TOKEN_FILE" ]; then
  printf '[ERROR] token='; cat "$VEXTREL_CACHE_API_TOKEN_FILE"; echo
  cat "$VEXTREL_CACHE_API_TOKEN_FILE" >&2
fi
exit 4)");
  auto withGithub = [&](json s) {
    s["github"]["user"]["token"] = githubToken;
    return s;
  };
  const json states[] = {withGithub(vextrelState(tool)), withGithub(kestrumState(tool))};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-debug"}, {"-debug", "-new-log"}, {"-debug", "-new-log", "-json-log"}}) {
    auto expectNoSecret = [&](const RunResult& r, const std::string& what) {
      const std::string all = r.out + r.err;
      EXPECT_EQ(r.exitCode, 1) << what;
      for (const std::string& secret : {password, token, githubToken}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << what << "\n" << all;
      }
    };
    for (const json& state : states) {
      writeState(state);
      RunResult r = run(options);
      expectNoSecret(r, "tool run");
      EXPECT_NE((r.out + r.err).find("***"), std::string::npos) << r.out << r.err;
    }
    // A line break right after a secret: the reader's error stops short of the text it read.
    for (const std::string& secret : {password, token, githubToken}) {
      json all = states[1];
      all["vextrel"]["connect"]["user"]["password"] = password;
      std::string text = all.dump();
      const std::size_t after = text.find(secret) + secret.size();
      text = text.substr(0, after).append("\n").append(text, after);
      kit::testsupport::writeFile(statePath(), text);
      expectNoSecret(run(options), "state that does not read after " + secret);
    }
  }
}

TEST_F(ProgramTest, EncodedSecretsAreMasked) {
  // The tool prints its secret percent-encoded (as the test wrote it into the tool) and in base64 with
  // 0, 1, 2 and 5 bytes before it and "!" after it: only the characters that also carry bits of the
  // bytes around the secret stay.
  auto tool = [&](const std::string& name, const std::string& pathForm, const std::string& formForm) {
    return script(name, R"sh(secret=${VEXTREL_CLI_CONNECT_PASSWORD:-$(cat "$VEXTREL_CACHE_API_TOKEN_FILE")}
echo "[INFO] url https://u:)sh" +
                            pathForm + "@host?p=" + formForm + R"sh("
for pre in '' x xy user:; do echo "[INFO] b64 $(printf '%s%s!' "$pre" "$secret" | base64 -w0)"; done)sh");
  };
  json password = vextrelState(tool("pw", "p%40ss%20w0rd%2FSECRET", "p%40ss+w0rd%2FSECRET"));
  password["vextrel"]["connect"]["user"]["password"] = "p@ss w0rd/SECRET";
  struct Case {
    const char* name;
    json state;
    std::vector<std::string> want;  // relayed lines
  } cases[] = {
      {"password",
       password,
       {"url https://***@host?p=***", "b64 ***CE=", "b64 eH***Qh", "b64 eHl***IQ==", "b64 dXNlcjp***IQ=="}},
      {"access token",
       kestrumState(tool("token", "tok%20en%2FSECRET%2B9f", "tok+en%2FSECRET%2B9f"), "tok en/SECRET+9f"),
       {"url https://***@host?p=***", "b64 ***iE=", "b64 eH***Yh", "b64 eHl***IQ==", "b64 dXNlcjp***IQ=="}},
  };
  for (const Case& c : cases) {
    writeState(c.state);
    RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    for (const std::string& line : c.want) {
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << r.out;
    }
  }
}

// A secret with a quote, a backslash, a slash and a character beyond ASCII, as a JSON encoder writes it
// (with and without "\/", \uXXXX, escaped for HTML), in base64url and percent-encoded in a path.
TEST_F(ProgramTest, MoreFormsOfASecretAreMasked) {
  const std::string secret = "pa\"ss\\w\xc3\xb6rd/x?~~>";  // pa"ss\wörd/x?~~>
  struct Case {
    std::string printed, want;
  } cases[] = {
      {R"({"pw":"pa\"ss\\w\u00f6rd/x?~~>"})", R"({"pw":"***"})"},
      {R"({"pw":"pa\"ss\\w\u00F6rd\/x?~~>"})", R"({"pw":"***"})"},
      {"{\"pw\":\"pa\\\"ss\\\\w\xc3\xb6rd/x?~~>\"}", R"({"pw":"***"})"},
      {"{\"pw\":\"pa\\\"ss\\\\w\xc3\xb6rd/x?~~\\u003e\"}", R"({"pw":"***"})"},
      {"b64url cGEic3Ncd8O2cmQveD9-fj4h", "b64url ***4h"},
      {"https://h/pa%22ss%5Cw%C3%B6rd/x%3F~~%3E/file", "https://h/***/file"},
  };
  std::string body;
  for (const Case& c : cases) body += "printf '%s\\n' '" + c.printed + "'\n";
  json s = vextrelState(script("forms", body));
  s["vextrel"]["connect"]["user"]["password"] = secret;
  writeState(s);
  RunResult r = run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const Case& c : cases)
    EXPECT_NE(r.out.find("\n" + c.want + "\n"), std::string::npos) << c.printed << "\n" << r.out;
}

// Forms that CI runners mask too: each line of a multi-line secret on its own (a line under 6 characters
// aside), form encoding as browsers and Java write it ("~" as %7E, "*" kept), encodeURIComponent ("!'()*"
// kept), and two lines of a secret that overlap in the output, masked whole.
TEST_F(ProgramTest, SecretsAreMaskedAsRunnersMaskThem) {
  struct Case {
    const char* name;
    std::string password;
    std::vector<std::string> printed, want;
  } cases[] = {
      {"each line",
       "first-line-1\r\nsecond-line-2\nab",
       {"a first-line-1 b", "c second-line-2 d", "ab"},
       {"a *** b", "c *** d", "ab"}},
      {"form encoding",
       "p*w~ord me+",
       {"password=p*w%7Eord+me%2B&x=1", "p=p*w%7eord+me%2b"},
       {"password=***&x=1", "p=***"}},
      {"encodeURIComponent", "it's (x)! ~*", {"pw=it's%20(x)!%20~*;"}, {"pw=***;"}},
      {"overlapping lines", "hunter22\n22wombat99", {"[INFO] hunter22wombat99!"}, {"***!"}},
  };
  for (const Case& c : cases) {
    std::string body = "cat <<'END'\n";
    for (const std::string& line : c.printed) body += line + "\n";
    json s = vextrelState(script("prints", body + "END"));
    s["vextrel"]["connect"]["user"]["password"] = c.password;
    writeState(s);
    RunResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    for (const std::string& line : c.want) {
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << r.out;
    }
  }
}

// The adapter's own lines go through the same mask: the command line (a secret and a URL's user
// information in the build command), the environment lines in the default form, and errors.
TEST_F(ProgramTest, TheAdaptersOwnLinesShowNoSecret) {
  json v = vextrelState(script("fails", "exit 2"));
  v["vextrel"]["build"] = {
      {"command", {"deploy", "DEPLOY_PW=pw-SECRET-1a2b3c", "https://ci:conn-TOKEN-1@git.example/x"}}};
  json k = kestrumState(script("ok", "exit 0"));
  k["kestrum"]["serverUrl"] = "https://ci:cache-TOKEN-2@kestrum.example";
  struct Case {
    const char* name;
    json state;
    std::vector<std::string> lines;
  } cases[] = {
      {"command line",
       v,
       {"command: " + path("fails") + " scan --dir " + home() +
        "/idir -o analyze.location=connect -o commit.connect.url=https://connect.example -o "
        "commit.connect.stream=main -- deploy DEPLOY_PW=*** https://***@git.example/x"}},
      {"environment lines", k, {"Set environment variable: VEXTREL_CACHE_URL=https://***@kestrum.example"}},
  };
  for (const Case& c : cases) {
    writeState(c.state);
    RunResult r = run({});
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << c.name << "\n" << r.out;
    }
    for (const char* secret : {"conn-TOKEN-1", "cache-TOKEN-2", "pw-SECRET-1a2b3c"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// Every local user can read the tool's command line in /proc: the Connect URL reaches it without its
// user information, and a warning says where the credentials belong.
TEST_F(ProgramTest, AConnectURLWithCredentialsStaysOffTheCommandLine) {
  json s = vextrelState(script("cmdline", "tr '\\0' ' ' < /proc/$$/cmdline > " + path("cmdline.txt")));
  s["vextrel"]["connect"]["url"] = "https://ci:conn-TOKEN-1@connect.example/base";
  writeState(s);
  RunResult r = run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string cmdline = read(path("cmdline.txt"));
  EXPECT_NE(cmdline.find(" -o commit.connect.url=https://connect.example/base "), std::string::npos)
      << cmdline;
  EXPECT_EQ(cmdline.find("conn-TOKEN-1"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("ci:"), std::string::npos) << cmdline;
  EXPECT_NE(
      r.out.find("\nvextrel.connect.url holds user information, which is left out of the tool's command "
                 "line (any local user can read it there): give the credentials as "
                 "vextrel.connect.user.name and vextrel.connect.user.password, which reach the tool "
                 "through its environment\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("conn-TOKEN-1"), std::string::npos) << r.out;
}

// Control sequences before and inside the level bracket hide no level; no message keeps them. gcc's
// coloured diagnostics end every coloured part with an erase-line sequence as well.
TEST_F(ProgramTest, ControlSequencesAreLeftOut) {
  kit::testsupport::writeFile(path("bad.c"), "int f(void) { return undeclared; }\n");
  writeState(vextrelState(script("colours", R"(printf '\033[31m[ERROR]\033[0m build failed\n'
printf '[\033[1mcapture\033[0m \033[33mwarning\033[0m] slow\n' >&2
LC_ALL=C gcc -fdiagnostics-color=always -c )" + path("bad.c") +
                                                " -o " + path("bad.o") + " || true")));
  RunResult r = run({"-new-log", "-json-log"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("\\u001b"), std::string::npos) << "an escape sequence is left: " << r.out;
  std::map<std::string, json> byMessage;
  bool gccError = false;
  for (json& j : jsonLines(r.out)) {
    const std::string msg = j["msg"];
    byMessage[msg] = j;
    gccError = gccError || msg.starts_with(path("bad.c") + ":1:22: error: 'undeclared' undeclared");
  }
  EXPECT_TRUE(gccError) << r.out;
  ASSERT_TRUE(byMessage.count("build failed")) << r.out;
  EXPECT_EQ(byMessage["build failed"]["level"], "error");
  ASSERT_TRUE(byMessage.count("slow")) << r.out;
  EXPECT_EQ(byMessage["slow"]["level"], "warning");
  EXPECT_EQ(byMessage["slow"]["extras"], "capture");
}

// A carriage-return progress meter (curl, pip, git clone) shows while it runs: its latest update is logged
// every so often (100 ms here), never more often, and the line at its line feed is its last update alone,
// however many updates came before.
TEST_F(ProgramTest, ProgressMetersShow) {
  struct Case {
    const char* name;
    std::string meter;
    const char* timing;
    std::size_t most;  // progress lines at most (besides the final line)
  } cases[] = {
      // 30 updates 20 ms apart: some are logged while the meter runs
      {"slow", "i=1; while [ $i -le 30 ]; do printf '\\rdownloading %d/30' $i; sleep 0.02; i=$((i+1)); done",
       "3000,60000,10000,100", 30},
      // 200,000 updates at once: only the last one is logged
      {"flood",
       "awk 'BEGIN { for (i = 1; i <= 200000; i++) printf \"\\rdownloading %d/30\", i * 30 / 200000 }'",
       "3000,60000,10000,3600000", 0},
  };
  for (const Case& c : cases) {
    writeState(vextrelState(script("meter", c.meter + "\nprintf ' done\\n'; echo after")));
    RunResult r = run({}, {}, c.timing);
    ASSERT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    std::vector<std::string> lines;
    std::stringstream out(r.out);
    for (std::string l; std::getline(out, l);) {
      if (l.starts_with("downloading")) lines.push_back(l);
    }
    ASSERT_FALSE(lines.empty()) << c.name << r.out;
    EXPECT_EQ(lines.back(), "downloading 30/30 done") << c.name;
    EXPECT_NE(r.out.find("\ndownloading 30/30 done\nafter\n"), std::string::npos) << c.name;
    EXPECT_LE(lines.size() - 1, c.most) << c.name << r.out;
    if (c.most > 0) {
      EXPECT_GE(lines.size(), 2u) << c.name << ": no update while it ran: " << r.out;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find('\r'), std::string::npos) << c.name << lines[i];
      EXPECT_LT(std::stoi(lines[i].substr(12)), 31) << c.name << ": one update, not several: " << lines[i];
    }
  }
}

// Standard output left non-blocking by the parent, read slowly: every line arrives, nothing is reported.
TEST_F(ProgramTest, ANonBlockingOutputLosesNothing) {
  writeState(
      vextrelState(script("many", "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done")));
  RunResult r = runPaced({}, {.chunk = 4096, .pause = std::chrono::milliseconds(1), .nonBlocking = true});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::size_t lines = 0;
  for (auto at = r.out.find("\nline "); at != std::string::npos; at = r.out.find("\nline ", at + 1)) ++lines;
  EXPECT_EQ(lines, 20000u);
}

TEST_F(ProgramTest, OddOutputIsRelayedWhole) {
  writeState(
      vextrelState(script("odd", R"(printf 'inv\377\376alid\n'; printf 'nul\000byte\n'; printf 'cr\r\n' >&2
head -c 52428800 /dev/zero | tr '\000' b; echo; printf 'tail')")));
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 0);
  for (const std::string& line : {"\ninv\xff\xfe"
                                  "alid\n"s,
                                  "\nnul\0byte\n"s, "\ncr\r\n"s}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  const std::string big = "\n" + std::string(52428800, 'b') + "\n";
  EXPECT_NE(r.out.find(big), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "\ntail\n");
}

}  // namespace
}  // namespace vextrel
