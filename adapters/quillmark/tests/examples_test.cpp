// Black-box tests of the example state files in examples/quillmark: each runs through the built program
// against the demo's pull request (the simulator seeded with examples/demo/seed.json, as scripts/demo
// and the README's first run seed it), its API URL pointed at the test's simulator, and posts each of its
// findings where it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

const std::string kExamples = EXAMPLES_DIR "/quillmark";

class ExamplesTest : public QuillmarkTest {
 protected:
  // A new simulator serving the demo's pull request, acme/widgets#42.
  void startDemo() {
    start({});
    json seed = json::parse(kit::testsupport::readFile(EXAMPLES_DIR "/demo/seed.json"));
    ASSERT_EQ(sim->ApplySeed(nlohmann::ordered_json(seed)), "");
  }
};

TEST_F(ExamplesTest, EachExamplePostsItsFindings) {
  const std::vector<std::string> files = kit::testsupport::entriesOf(kExamples);
  ASSERT_EQ(files, std::vector<std::string>{"minimal.json"});
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    startDemo();
    json example = json::parse(kit::testsupport::readFile(kExamples + "/" + file));
    example["github"]["api"]["url"] = sim->BaseUrl();

    ProcessResult r = run(example, {"-new-log"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

    const auto threads = sim->Threads("acme", "widgets", 42);
    const auto comments = sim->IssueComments("acme", "widgets", 42);
    for (const json& issue : example["commenter"]["issues"]) {
      const std::string uid = issue["uid"];
      const std::string header = "<!-- " + uid + " -->\n";
      if (issue["commentType"] == "string") {
        EXPECT_EQ(std::count_if(threads.begin(), threads.end(),
                                [&](const github_sim::ReviewThread& t) {
                                  return t.path == issue["file"] && t.line == issue["lineNumber"] &&
                                         !t.comments.empty() &&
                                         t.comments[0].body.find(header) != std::string::npos;
                                }),
                  1)
            << "one review thread for " << uid;
      } else {
        EXPECT_EQ(std::count_if(comments.begin(), comments.end(),
                                [&](const github_sim::IssueComment& c) {
                                  return c.body.find(header) != std::string::npos;
                                }),
                  1)
            << "one table comment for " << uid;
      }
    }
  }
}

}  // namespace
