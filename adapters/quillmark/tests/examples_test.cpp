// The example state files in examples/quillmark, run through the built program against the GitHub
// simulator: each names only keys the program reads, a full one every such key, and each runs with
// -dry-run (reads only) and for real (what it posts, counted as the dry run counted it). The simulator
// serves the example's pull request with its findings' lines in the diff; the API URL and the token are
// the simulator's.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "adapters/quillmark/state.h"
#include "adapters/quillmark/tests/sim_fixture.h"
#include "testsupport/state_keys.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;
using kit::testsupport::leavesOf;

const std::string kExamples = EXAMPLES_DIR "/quillmark";

// The keys quillmark reads: its record's, and the host's log settings.
std::set<std::string> keysRead() {
  std::set<std::string> keys{"travine.log.debug", "travine.log.jsonlog", "travine.log.newlog"};
  leavesOf(kit::base::typeOf<quillmark::State>(), "", keys);
  return keys;
}

// The value at `pointer` in `example`, or `otherwise` when there is none.
template <typename T>
T at(const json& example, const char* pointer, T otherwise) {
  return example.value(json::json_pointer(pointer), otherwise);
}

// The example's pull request.
struct PullOf {
  explicit PullOf(const json& example)
      : owner(at<std::string>(example, "/github/repository/owner/name", "")),
        repo(at<std::string>(example, "/github/repository/name", "")),
        number(at<std::int64_t>(example, "/github/repository/pull/number", 0)) {}
  std::string owner, repo;
  std::int64_t number;
};

// The message of the summary line in any of the log's forms.
std::string summaryOf(const std::string& out) {
  std::string line;
  RE2::PartialMatch(out, R"((summary: [^"\n]*))", &line);
  return line;
}

class ExamplesTest : public QuillmarkTest {
 protected:
  // A new simulator serving the example's pull request, its head the commit the example names (when it
  // does), with every line a "string" issue names in the diff.
  void serve(const json& example) {
    const PullOf of(example);
    github_sim::NewPull pull;
    pull.owner = of.owner;
    pull.repo = of.repo;
    pull.number = of.number;
    pull.sha = at<std::string>(example, "/github/repository/pull/head/sha", kSha);
    github_sim::Diff diff;
    for (const auto& issue : issues(example)) {
      if (issue.value("commentType", "") == "string") {
        diff[issue.value("file", "")].insert(issue.value("lineNumber", 0));
      }
    }
    pull.diff = diff;
    sim = std::make_unique<github_sim::Simulator>();
    sim->SetToken(kToken);
    ASSERT_EQ(sim->Start(), "");
    if (pull.number > 0) {
      ASSERT_TRUE(sim->AddPull(pull).ok());
    }
  }

  static json issues(const json& example) { return at<json>(example, "/commenter/issues", json::array()); }

  std::vector<github_sim::ReviewThread> threadsOf(const json& example) const {
    const PullOf of(example);
    return sim->Threads(of.owner, of.repo, of.number);
  }
  std::vector<github_sim::IssueComment> commentsOf(const json& example) const {
    const PullOf of(example);
    return sim->IssueComments(of.owner, of.repo, of.number);
  }
};

TEST_F(ExamplesTest, EachExampleDryRunsAndRuns) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(kExamples)) {
    if (e.path().extension() == ".json") files.push_back(e.path().filename());
  }
  std::sort(files.begin(), files.end());
  ASSERT_NE(std::find(files.begin(), files.end(), "full.json"), files.end())
      << ::testing::PrintToString(files);
  const std::set<std::string> programKeys = keysRead();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const json example = json::parse(kit::testsupport::readFile(kExamples + "/" + file));
    std::set<std::string> keys;
    leavesOf(example, "", keys);
    EXPECT_EQ(kit::testsupport::keysNotIn(keys, programKeys), std::vector<std::string>{})
        << "keys the program does not read (exactly so)";
    if (file.find("full") != std::string::npos) {
      EXPECT_EQ(keys, programKeys) << "a full example gives every key the program reads";
    }
    std::size_t strings = 0, tables = 0;
    for (const auto& issue : issues(example)) {
      ++(issue.value("commentType", "") == "table" ? tables : strings);
    }

    serve(example);
    json st = example;
    st["github"]["api"]["url"] = sim->BaseUrl();
    st["github"]["user"]["token"] = kToken;

    auto dry = run(st, {"-dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("dry run: would "), std::string::npos) << dry.out;
    EXPECT_TRUE(writes().empty()) << "a write reached GitHub";
    EXPECT_EQ(kit::testsupport::readFile(dir.file("state.json")), savedUnchanged(st));

    auto r = run(st);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("is not read"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dry run"), std::string::npos) << r.out;
    EXPECT_EQ(summaryOf(r.out), summaryOf(dry.out)) << r.out;
    EXPECT_EQ(threadsOf(example).size(), strings) << r.out;
    EXPECT_EQ(commentsOf(example).size(), tables) << r.out;
    for (const auto& out : {dry.out, dry.err, r.out, r.err}) EXPECT_EQ(out.find(kToken), std::string::npos);
  }
}

}  // namespace
