// Black-box tests of -dry-run: the built program says what a run of each workflow would do and does
// none of it.
#include <gtest/gtest.h>

#include "adapters/vextrel-capture/tests/program.h"

namespace vextrel {
namespace {

using nlohmann::json;
using RunResult = kit::testsupport::ProcessResult;
using kit::testsupport::entriesOf;

class DryRunTest : public testing::Program {};

TEST_F(DryRunTest, EachWorkflowSaysWhatItWouldDoAndDoesNone) {
  // A tool that leaves a mark when it runs.
  const std::string tool = script("vextrel", "touch " + path("started"));
  const std::string idir = path("cap");

  // Scan: a comparison report asked for, the password inside the stream name (masked like any line).
  json scan = vextrelState(tool);
  scan["project"] = {{"directory", "/builds/acme/shop"}};
  scan["vextrel"]["connect"]["stream"]["name"] = "main-pw-SECRET-1a2b3c";
  scan["vextrel"]["build"] = {{"command", {"make", "-j4", "all"}}};
  scan["vextrel"]["idir"] = {{"path", idir}};
  scan["environment"] = {{"scan", {{"pull", true}}}};
  // Capture with caching, and without (one of the three caching values only).
  json capture = kestrumState(tool);
  capture["vextrel"]["local"] = true;
  json uncached = kestrumState(tool);
  uncached["kestrum"].erase("serverUrl");
  uncached["kestrum"].erase("accessToken");
  // Keys that are not the program's, and a layout of another writer.
  for (json* s : {&scan, &capture, &uncached}) (*s)["other"] = {{"stage", "build"}};

  const std::string notDone = "dry run: the tool was not started, and nothing was set or made for it\n";
  struct Case {
    const char* name;
    json state;
    std::string out;
  } cases[] = {
      {"scan", scan,
       "Identified workflow: Vextrel\n"
       "command: " +
           tool + " scan --project-dir /builds/acme/shop --dir " + idir +
           "/idir -o analyze.location=connect -o commit.connect.url=https://connect.example -o "
           "commit.connect.stream=main-*** -o commit.connect.comparison-report=$TMPDIR/XXXXXX/report.json -- "
           "make -j4 all\n"
           "dry run: would set VEXTREL_CLI_CONNECT_USERNAME, VEXTREL_CLI_CONNECT_PASSWORD\n" +
           notDone},
      {"capture", capture,
       "Identified workflow: Kestrum\n"
       "command: " +
           tool + " capture --dir " + home() +
           "/idir -o analyze.location=local\n"
           "dry run: would set VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE, VEXTREL_CACHE_API_TOKEN_FILE, "
           "VEXTREL_CACHE_URL, VEXTREL_CACHE_KEY, VEXTREL_CLI_KESTRUM_CLIENT, KESTRUM_TEST_ID\n"
           "dry run: would write $TMPDIR/kestrum_vextrel_cacheXXXXXX/.authKey\n" +
           notDone},
      {"capture without caching", uncached,
       "Identified workflow: Kestrum\n"
       "mandatory data required to enable Vextrel Caching is missing and hence caching will not be "
       "performed: kestrum.serverUrl and kestrum.accessToken are empty or not given\n"
       "command: " +
           tool + " capture --dir " + home() +
           "/idir -o analyze.location=connect\n"
           "dry run: would set VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE, VEXTREL_CLI_KESTRUM_CLIENT, "
           "KESTRUM_TEST_ID\n" +
           notDone},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-dry-run", "--dry-run=true"}) {
      SCOPED_TRACE(std::string(c.name) + " " + option);
      kit::testsupport::writeFile(statePath(), c.state.dump());
      const std::string before = read(statePath());
      // A token file variable inherited from the host: a dry run leaves it (and its file) alone.
      kit::testsupport::writeFile(path("inherited"), "x");
      RunResult r = run({option}, {{"VEXTREL_CACHE_API_TOKEN_FILE", path("inherited")}});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // Bare messages show debug lines too: no variable is said to be set either.
      EXPECT_EQ(r.out, c.out);
      EXPECT_FALSE(exists(path("started"))) << "the tool ran";
      EXPECT_EQ(entriesOf(path("tmp")), std::vector<std::string>{})
          << "a temporary directory or file was made";
      EXPECT_FALSE(exists(idir)) << "the intermediate directory was made";
      EXPECT_FALSE(exists(home())) << "the home was written into";
      EXPECT_TRUE(exists(path("inherited")));
      // Saved as a run saves a record it did not change: the paths a run records are not there.
      EXPECT_EQ(read(statePath()), savedUnchanged(before));
    }
  }
}

}  // namespace
}  // namespace vextrel
