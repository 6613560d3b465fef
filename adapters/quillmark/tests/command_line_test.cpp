// quillmark's command line and the mistakes of a first state file, run as a program: -version, the usage
// line when no state file is given, the option list, flat dotted keys (warned about, and the run goes on
// as before) and values of the wrong kind (named by their key, an issue also by its index and uid).
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "adapters/quillmark/tests/sim_fixture.h"
#include "testsupport/option_list.h"

namespace {

using nlohmann::json;
using namespace quillmark::testing;

const std::string kOptionList = kit::testsupport::optionList("Quillmark", /*dryRun=*/true);
const std::string kUsage = "usage: quillmark [options] statefile\n" + kOptionList;

TEST_F(QuillmarkTest, CommandLineWithoutAStateFile) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"-version"}, 0, std::string("quillmark ") + KIT_VERSION + "\n", ""},
      {{"--version", "-debug", "state.json"}, 0, std::string("quillmark ") + KIT_VERSION + "\n", ""},
      {{}, 2, "", kUsage},
      {{"--debug"}, 2, "", kUsage},
      {{"-new-log", "-stage", "build", "--"}, 2, "", kUsage},
      {{"-h"}, 0, "", "Usage of " + kProgram + ":\n" + kOptionList},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = kit::testsupport::runProgram(argv);
    std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, c.code) << args;
    EXPECT_EQ(r.out, c.out) << args;
    EXPECT_EQ(r.err, c.err) << args;
  }
  // The model is printed without a state file, as Travine asks for it.
  auto r = kit::testsupport::runProgram({kProgram, "-model"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"name\": \"Quillmark\",\n", 0), 0u) << r.out;
  EXPECT_TRUE(sim->Requests().empty());
}

std::string flatKeyWarning(const std::string& key, const std::string& nested) {
  return "the state file's key \"" + key + "\" is not read: keys are nested objects, write it as " + nested +
         "\n";
}

// Keys written flat (also a container's key) are each warned about, with their nested form and never
// their value; the run then goes on as it would without them: all flat, quillmark sees no pull-request
// run; one stray flat key beside the nested ones changes nothing else.
TEST_F(QuillmarkTest, FlatKeysAreWarnedAboutAndTheRunGoesOn) {
  const std::string allFlat = R"({"github.repository.name": "app", "Github.Repository.Pull.Number": 7,
    "github.repository.owner.name": "octo", "github.repository.branch.name": "feature",
    "github.user.token": ")" + std::string(kToken) +
                              R"(", "github.api.url": ")" + sim->BaseUrl() +
                              R"(", "environment.scan.pull": true, "commenter.issues": [],
    "commenter.issues.uid": "x", "github.repository": {"name": "app"}})";
  json mixed = state(json::array({tableIssue("T", {"Name"}, {{"lib"}})}));
  mixed["github.repository.name"] = "other";
  struct Case {
    const char* name;
    std::string text;
    std::string out;
    std::size_t writes;  // to GitHub
  } cases[] = {
      {"all flat", allFlat,
       flatKeyWarning("github.repository.name", R"({"github": {"repository": {"name": ...}}})") +
           flatKeyWarning("Github.Repository.Pull.Number",
                          R"({"github": {"repository": {"pull": {"number": ...}}}})") +
           flatKeyWarning("github.repository.owner.name",
                          R"({"github": {"repository": {"owner": {"name": ...}}}})") +
           flatKeyWarning("github.repository.branch.name",
                          R"({"github": {"repository": {"branch": {"name": ...}}}})") +
           flatKeyWarning("github.user.token", R"({"github": {"user": {"token": ...}}})") +
           flatKeyWarning("github.api.url", R"({"github": {"api": {"url": ...}}})") +
           flatKeyWarning("environment.scan.pull", R"({"environment": {"scan": {"pull": ...}}})") +
           flatKeyWarning("commenter.issues", R"({"commenter": {"issues": ...}})") +
           flatKeyWarning("github.repository", R"({"github": {"repository": ...}})") +
           "The pipeline is not triggerd by MR/PR, skipping provide review comments (environment.scan.pull "
           "is "
           "not true)\n",
       0},
      {"one stray flat key", mixed.dump(),
       flatKeyWarning("github.repository.name", R"({"github": {"repository": {"name": ...}}})") +
           "Created issue comment table for Issues Id T\n" + summary({.posted = 1}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sim->Requests().size();
    auto r = runText(c.text);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(writes(before).size(), c.writes);
  }
  EXPECT_EQ(comments().size(), 1u);
}

// A value of the wrong kind ends the run before any call with the reader's text, then its key and, in an
// issue, the issue's index and uid; the state file stays as it was.
TEST_F(QuillmarkTest, TypeErrorsNameTheKeyAndTheIssue) {
  const std::string at = "json: cannot unmarshal ";
  struct Case {
    std::function<void(json&)> edit;
    std::string line;
  } cases[] = {
      {[](json& s) { s["github"]["repository"]["pull"]["number"] = "7"; },
       at + "string into field State.github.repository.pull.number of type int64: key "
            "github.repository.pull.number"},
      {[](json& s) { s["environment"]["scan"]["pull"] = "yes"; },
       at + "string into field State.environment.scan.pull of type bool: key environment.scan.pull"},
      {[](json& s) { s["commenter"]["issues"] = json::object(); },
       at + "object into field State.commenter.issues of type []CommenterIssue: key commenter.issues"},
      {[](json& s) { s["commenter"]["issues"][1]["lineNumber"] = "3"; },
       at + "string into field State.commenter.issues.lineNumber of type int64: key "
            "commenter.issues[1].lineNumber (uid \"B\")"},
      {[](json& s) { s["commenter"]["issues"][2]["commentTable"]["records"][0]["columns"][1] = 5; },
       at + "number into field State.commenter.issues.commentTable.records.columns of type string: key "
            "commenter.issues[2].commentTable.records[0].columns[1] (uid \"T\")"},
      {[](json& s) { s["commenter"]["issues"][0] = "A"; },
       at + "string into field State.commenter.issues of type CommenterIssue: key commenter.issues[0]"},
  };
  for (const auto& c : cases) {
    json s = state(json::array({stringIssue("A", "src/a.c", 3, "x"), stringIssue("B", "src/a.c", 4, "y"),
                                tableIssue("T", {"Name", "Version"}, {{"lib", "1.0"}})}));
    c.edit(s);
    const std::string text = s.dump();  // keys in order: an issue's uid comes after the wrong value
    auto r = runText(text);
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(kit::testsupport::readFile(dir.file("state.json")), text) << c.line;
  }
  EXPECT_TRUE(sim->Requests().empty());
}

}  // namespace
