// Black-box tests of the example state files in examples/vextrel-capture: each names only keys of the
// program, a full one every key its workflow reads, and each runs through the built program, for real
// with the sample tool and with -dry-run.
#include <gtest/gtest.h>

#include <set>

#include "adapters/vextrel-capture/tests/program.h"
#include "testsupport/state_keys.h"

namespace vextrel {
namespace {

using nlohmann::json;
using RunResult = kit::testsupport::ProcessResult;
using namespace std::string_literals;

const std::string kExamples = EXAMPLES_DIR "/vextrel-capture";

using kit::testsupport::entriesOf;
using kit::testsupport::leavesOf;

// The keys each workflow reads: every key of the record but those the program only writes and those of
// the other workflow.
std::set<std::string> keysRead(bool scan) {
  std::set<std::string> keys;
  leavesOf(kit::base::typeOf<State>(), "", keys);
  std::erase_if(keys, [&](const std::string& k) {
    auto under = [&](const char* p) { return k.rfind(p, 0) == 0; };
    return k == "vextrel.completed" || k == "vextrel.connect.results.comparison.path" ||
           k == "kestrum.artifacts.vextrel.path" ||
           (scan ? under("kestrum.") : under("vextrel.connect.") || k == "environment.scan.pull");
  });
  return keys;
}

class ExamplesTest : public testing::Program {
 protected:
  // Runs the program with `options` and the state file in the directory `dir`, where the sample tool
  // then runs the build command.
  RunResult runIn(const std::string& dir, const std::vector<std::string>& options) const {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, testing::kProgram};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(statePath());
    return kit::testsupport::runProgram(argv, {"TMPDIR=" + path("tmp")});
  }
};

TEST_F(ExamplesTest, EachExampleRunsAndDryRuns) {
  const std::vector<std::string> files = entriesOf(kExamples);
  ASSERT_EQ(files, (std::vector<std::string>{"capture-full.json", "capture-minimal.json", "scan-full.json",
                                             "scan-minimal.json"}));
  std::set<std::string> programKeys;
  leavesOf(kit::base::typeOf<State>(), "", programKeys);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const bool scan = file.rfind("scan-", 0) == 0;
    const bool full = file.find("-full") != std::string::npos;
    json example = json::parse(read(kExamples + "/" + file));

    std::set<std::string> keys;
    leavesOf(example, "", keys);
    EXPECT_EQ(kit::testsupport::keysNotIn(keys, programKeys), std::vector<std::string>{})
        << "keys the program does not have (exactly so)";
    if (full) {
      EXPECT_EQ(keys, keysRead(scan)) << "a full example gives every key its workflow reads";
    }

    // The example with its paths on this machine: the sample tool, and directories of the test. The
    // program runs in the project's directory, where the build runs (a Makefile for the full examples'
    // "make -j4 all") and where the intermediate directory goes when no path is given.
    const std::string project = path("project-" + file);
    ::mkdir(project.c_str(), 0755);
    kit::testsupport::writeFile(project + "/Makefile", "all:\n\t@echo built the shop\n");
    json state = example;
    state["vextrel"]["execution"]["path"] = testing::kSampleTool;
    if (full) {
      state["project"]["directory"] = project;
      state["vextrel"]["idir"]["path"] = project + "/.vextrel";
      state["adapter"]["home"] = project + "/home";
    }
    const std::string idir = project + (full ? "/.vextrel/idir" : "/idir");
    const std::string workflow = scan ? "Vextrel" : "Kestrum";

    writeState(state);
    const std::string before = read(statePath());
    RunResult dry = runIn(project, {"-dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    EXPECT_EQ(dry.out.rfind("Identified workflow: " + workflow + "\n", 0), 0u) << dry.out;
    EXPECT_NE(dry.out.find("\ndry run: the tool was not started"), std::string::npos) << dry.out;
    EXPECT_FALSE(exists(idir)) << "the sample tool ran";
    EXPECT_EQ(read(statePath()), savedUnchanged(before));

    RunResult r = runIn(project, {});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("is not read"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("replace-with-the"), std::string::npos) << "a secret was logged:\n" << r.out;
    json after = readState();
    EXPECT_EQ(after["vextrel"]["completed"], true);
    EXPECT_EQ(read(idir + "/capture.log"), "captured by vextrel-tool "s + (scan ? "scan" : "capture") + "\n");
    if (full) {
      EXPECT_NE(r.out.find("\nbuilt the shop\n"), std::string::npos) << r.out;
      EXPECT_TRUE(exists(project + "/home/idir/capture.log")) << "the diagnostic copy";
    }
    const std::string output = scan ? after["vextrel"]["connect"]["results"]["comparison"].value("path", "")
                                    : after["kestrum"]["artifacts"]["vextrel"].value("path", "");
    EXPECT_EQ(exists(output), !scan || full) << "the report (asked for by the full scan) or the archive";
  }
}

}  // namespace
}  // namespace vextrel
