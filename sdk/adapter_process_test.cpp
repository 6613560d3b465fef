// The adapter lifecycle end to end: a small adapter program run as a child process through the real
// command line, with exact output, exit codes and state files checked.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "testsupport/option_list.h"
#include "testsupport/process.h"

namespace kit::sdk {
namespace {

namespace fs = std::filesystem;

// Starts the test program as a child process for each case and compares what it leaves behind:
// exit code, output, state file and the directory around it. The fixture gives each test a fresh
// directory; most tests keep a table of inputs and expectations, and one loop per table prepares
// the files, runs the child and checks the result. Actions inside the child are chosen through
// environment variables. The first table covers options, logging, loading and saving; the later
// tests look at how a save treats hard links, swapped names, mounts, a full disk and a late cancel
// signal.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs `args` (program first) with `extraEnv` added to the environment and waits for it.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  // A child killed by a signal is reported the way a shell does it, as 128 plus the number:
  // SIGTERM, 15, gives 143, which cannot be mistaken for the codes 0 to 3 expected below.
  auto r = kit::testsupport::runProgram(args, extraEnv);
  return {r.signal ? 128 + r.signal : r.exitCode, r.out, r.err};
}

using kit::testsupport::readFile;

// Log lines with their time replaced by TIME, so that they can be compared.
std::string normalise(std::string text) {
  // (?m) lets ^ match at the start of each line, so every console line is rewritten and not just
  // the first. The match includes the bracket before the logger's name, which the replacement puts
  // back.
  static const RE2 kConsoleTime(R"((?m)^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4} \S+ \[)");
  static const RE2 kJSONTime(R"re("time":"[^"]*")re");
  RE2::GlobalReplace(&text, kConsoleTime, "TIME [");
  RE2::GlobalReplace(&text, kJSONTime, R"("time":"TIME")");
  return text;
}

// The path comes from the TESTPROG macro, which the build must define as a string.
const std::string kProg = TESTPROG;

const std::string kOptionList = kit::testsupport::optionList("Testprog");
const std::string kHelp = "Usage of " + kProg + ":\n" + kOptionList;
const std::string kUsage = "usage: testprog [options] statefile\n" + kOptionList;
const std::string kVersion = std::string("testprog ") + KIT_VERSION + "\n";

// Compared byte for byte, so order matters: the optional list has job.name before job.code, while
// the model object is sorted by key. The require group, which has no fields, prints as null rather
// than as an empty list.
const std::string kModel = R"({
  "name": "Testprog",
  "type": "ConfigureExecutable",
  "stage": "STAGE_PLACE_HOLDER",
  "config": {
    "command": [
      "sdk_testprog"
    ],
    "require": null,
    "optional": [
      "job.name",
      "job.code"
    ],
    "produce": [
      "job.notes"
    ]
  },
  "types": {},
  "model": {
    "job.code": {
      "description": "The exit code to end with",
      "type": "int"
    },
    "job.name": {
      "description": "The job's name",
      "type": "string"
    },
    "job.notes": {
      "description": "What the run did",
      "type": "[]string"
    }
  }
}
)";

// The state file after a run that loaded {"job":{"name":"a","code":<code>}}.
std::string savedState(int code, const std::string& extraNote = "") {
  // Kept as exact text rather than parsed, so indentation, key order and the final newline are
  // checked too. The inputs carry no notes, so the "ran" entry shows that the record was saved
  // after the function had changed it.
  return "{\n  \"job\": {\n    \"name\": \"a\",\n    \"code\": " + std::to_string(code) +
         ",\n    \"notes\": [\n" + extraNote + "      \"ran\"\n    ]\n  }\n}\n";
}

// The last message already ends with a line break, and the writer must not add a second one. The
// debug line is there because the bare writer applies no level.
const std::string kBare = "debug line\ninfo line\nwarning line\nerror line\nends with a break\n";
// At INFO the debug line is dropped, and the break at the end of the last message is again not
// doubled.
const std::string kConsoleInfo =
    "TIME [Testprog] INFO: info line\n"
    "TIME [Testprog] WARNING: warning line\n"
    "TIME [Testprog] ERROR: error line\n"
    "TIME [Testprog] INFO: ends with a break\n";
const std::string kConsoleDebug = "TIME [Testprog] DEBUG: debug line\n" + kConsoleInfo;

class AdapterProcessTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the template has to be a writable array. A
  // failed ASSERT here keeps the test body from running. state is only a path at this point; each
  // test creates the file it needs.
  void SetUp() override {
    char tmpl[] = "/tmp/adapter_process_testXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    state = dir + "/state.json";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, state;
};

TEST_F(AdapterProcessTest, Lifecycle) {
  const std::string job0 = R"({"job":{"name":"a","code":0}})";
  const std::string job3 = R"({"job":{"name":"a","code":3}})";
  const std::string s = "STATE";  // stands for the state file's path in args and texts
  struct Case {
    std::string name;
    std::vector<std::string> args;      // after the program path
    std::optional<std::string> before;  // the state file's content; none: no file
    std::string action;                 // TESTPROG_ACTION
    int code;
    std::string out, err;
    std::optional<std::string> after;  // none: the file is as before (or still missing)
    bool fileSizeLimit = false;        // run under a small file-size limit
    bool fullOutput = false;           // standard output takes nothing (/dev/full)
  } cases[] = {
      {"help", {"-h"}, job0, "", 0, "", kHelp, {}},
      {"help with two dashes", {"--help", s}, job0, "", 0, "", kHelp, {}},
      {"unknown option", {"-x", s}, job0, "", 2, "", "flag provided but not defined: -x\n" + kHelp, {}},
      // Only a program that offers a dry run has the option.
      {"no dry run offered",
       {"-dry-run", s},
       job0,
       "",
       2,
       "",
       "flag provided but not defined: -dry-run\n" + kHelp,
       {}},
      {"three dashes", {"---x", s}, job0, "", 2, "", "bad flag syntax: ---x\n" + kHelp, {}},
      {"empty name", {"-=x", s}, job0, "", 2, "", "bad flag syntax: -=x\n" + kHelp, {}},
      {"missing value",
       {"-debug", "-stage"},
       job0,
       "",
       2,
       "",
       "flag needs an argument: -stage\n" + kHelp,
       {}},
      {"bad boolean",
       {"-new-log=yes", s},
       job0,
       "",
       2,
       "",
       "invalid boolean value \"yes\" for -new-log: parse error\n" + kHelp,
       {}},

      {"plain run drops undeclared keys",
       {s},
       R"({"other":{"x":[1,2]},"travine":{"log":{"debug":false}},"job":{"name":"a","code":0,"more":1}})",
       "",
       0,
       "",
       "",
       savedState(0)},
      {"the function's code", {"-stage", "build", s}, job3, "", 3, "", "", savedState(3)},
      {"bare messages, debug included", {s}, job0, "log", 0, kBare, "", savedState(0)},
      {"json-log alone changes nothing", {"-json-log", s}, job0, "log", 0, kBare, "", savedState(0)},
      {"new-log", {"-new-log", s}, job0, "log", 0, kConsoleInfo, "", savedState(0)},
      {"new-log and debug", {"--new-log", "-debug", s}, job0, "log", 0, kConsoleDebug, "", savedState(0)},
      {"later option wins",
       {"-new-log", "-debug", "-debug=false", s},
       job0,
       "log",
       0,
       kConsoleInfo,
       "",
       savedState(0)},
      {"name option names the logger",
       {"-new-log", "-name", "A", "--name=B", s},
       job0,
       "log",
       0,
       "TIME [B] INFO: info line\nTIME [B] WARNING: warning line\nTIME [B] ERROR: error line\n"
       "TIME [B] INFO: ends with a break\n",
       "",
       savedState(0)},
      {"json lines",
       {"-new-log", "-json-log", s},
       job0,
       "log",
       0,
       R"({"level":"info","logger":"Testprog","msg":"info line","time":"TIME"})"
       "\n"
       R"({"level":"warning","logger":"Testprog","msg":"warning line","time":"TIME"})"
       "\n"
       R"({"level":"error","logger":"Testprog","msg":"error line","time":"TIME"})"
       "\n"
       R"({"level":"info","logger":"Testprog","msg":"ends with a break\n","time":"TIME"})"
       "\n",
       "",
       savedState(0)},
      {"host option newlog",
       {s},
       R"({"travine":{"log":{"newlog":true}},"job":{"name":"a","code":0}})",
       "log",
       0,
       kConsoleInfo,
       "",
       savedState(0)},
      {"host option debug outlasts -debug=false",
       {"-new-log", "-debug=false", s},
       R"({"travine":{"log":{"debug":true}},"job":{"name":"a","code":0}})",
       "log",
       0,
       kConsoleDebug,
       "",
       savedState(0)},
      {"host options of the wrong kind are ignored",
       {s},
       R"({"travine":{"log":{"debug":"yes","newlog":true}},"job":{"name":"a","code":0}})",
       "log",
       0,
       kBare,
       "",
       savedState(0)},
      {"options after the state file are not parsed",
       {"-new-log", "first.json", "-x", "-name", "Z", s},
       job0,
       "log",
       0,
       kConsoleInfo,
       "",
       savedState(0)},

      {"version", {"-version"}, {}, "", 0, kVersion, "", {}},
      {"version first, with two dashes", {"--version", "-model", s}, job0, "", 0, kVersion, "", {}},
      {"no argument", {}, {}, "", 2, "", kUsage, {}},
      {"only options", {"-new-log", "-name", "x"}, {}, "", 2, "", kUsage, {}},
      {"nothing after the end of the options", {"-debug", "--"}, {}, "", 2, "", kUsage, {}},
      {"model without a state file", {"-model"}, {}, "", 0, kModel, "", {}},
      {"model keeps the display name", {"-model", "-name", "Other", s}, job0, "", 0, kModel, "", {}},

      {"missing state file", {s}, {}, "", 1, "open STATE: no such file or directory\n", "", {}},
      {"state that does not decode",
       {"-new-log", s},
       R"({"job":{"code":"three"}})",
       "",
       1,
       "TIME [Testprog] ERROR: json: cannot unmarshal string into field State.job.code of type int64: key "
       "job.code\n",
       "",
       {}},
      {"flat keys are warned about and the run goes on",
       {s},
       R"({"job.name":"x","JOB.Code":3,"job.notes":[],"travine.log.debug":true,"job.name":"y","job.other":1,)"
       R"("a.b":1,"job":{"name":"a","code":0},"job..name":1})",
       "",
       0,
       "the state file's key \"job.name\" is not read: keys are nested objects, write it as "
       "{\"job\": {\"name\": ...}}\n"
       "the state file's key \"JOB.Code\" is not read: keys are nested objects, write it as "
       "{\"job\": {\"code\": ...}}\n"
       "the state file's key \"job.notes\" is not read: keys are nested objects, write it as "
       "{\"job\": {\"notes\": ...}}\n"
       "the state file's key \"travine.log.debug\" is not read: keys are nested objects, write it as "
       "{\"travine\": {\"log\": {\"debug\": ...}}}\n",
       "",
       savedState(0)},
      {"unknown keys hold anything",
       {s},
       "{\"other\":{\"s\":\"\\ud800 \xff\xfe\",\"n\":1e400,\"i\":123456789012345678901234567890,"
       "\"d\":[[[[[[{}]]]]]]},\"job\":{\"name\":\"a\",\"code\":0,\"more\":\"\\udc00\"}}",
       "",
       0,
       "",
       "",
       savedState(0)},
      {"bad text in a known field",
       {s},
       "{\"job\":{\"name\":\"caf\xe9 \\ud800!\",\"code\":0}}",
       "",
       0,
       "",
       "",
       "{\n  \"job\": {\n    \"name\": \"caf\xef\xbf\xbd \xef\xbf\xbd!\",\n    \"code\": 0,\n    \"notes\": "
       "[\n"
       "      \"ran\"\n    ]\n  }\n}\n"},
      {"byte-order mark",
       {s},
       "\xef\xbb\xbf" + job0,
       "",
       1,
       "json: parse error at line 1, column 1: syntax error while parsing value - byte order mark before the "
       "value\n",
       "",
       {}},
      {"text after the value",
       {s},
       job0 + "\n}",
       "",
       1,
       "json: parse error at line 2, column 1: syntax error while parsing value - unexpected '}'; expected "
       "end of "
       "input\n",
       "",
       {}},
      {"save fails after 0", {s}, job0, "dir", 1, "open STATE: is a directory\n", "", {}},
      {"save fails after 3", {s}, job3, "dir", 3, "open STATE: is a directory\n", "", {}},
      {"a log that cannot be written is counted once, after 0",
       {s},
       job0,
       "log",
       1,
       "",
       "5 log lines could not be written: write /dev/stdout: no space left on device\n",
       savedState(0),
       false,
       true},
      {"a log that cannot be written is counted once, after 3",
       {s},
       job3,
       "log",
       3,
       "",
       "5 log lines could not be written: write /dev/stdout: no space left on device\n",
       savedState(3),
       false,
       true},
      {"a failed write keeps the old file, after 0",
       {s},
       job0,
       "grow",
       1,
       "write STATE: file too large\n",
       "",
       {},
       true},
      {"a failed write keeps the old file, after 3",
       {s},
       job3,
       "grow",
       3,
       "write STATE: file too large\n",
       "",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    if (c.before) std::ofstream(state, std::ios::binary) << *c.before;

    std::vector<std::string> args;
    if (c.fileSizeLimit) args = {"/bin/sh", "-c", "ulimit -f 16; exec \"$0\" \"$@\""};
    if (c.fullOutput) args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    args.push_back(kProg);
    for (const auto& a : c.args) args.push_back(a == s ? state : a);
    std::vector<std::string> env;
    if (!c.action.empty()) env.push_back("TESTPROG_ACTION=" + c.action);

    Outcome o = run(args, env);
    auto expand = [&](std::string text) {
      for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + state.size())) {
        text.replace(at, s.size(), state);
      }
      return text;
    };
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(normalise(o.out), expand(c.out));
    EXPECT_EQ(o.err, c.err);
    if (c.action == "dir") continue;  // the state file is a directory now
    if (c.after) {
      EXPECT_EQ(readFile(state), *c.after);
    } else if (c.before) {
      EXPECT_EQ(readFile(state), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(state));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
              c.before || c.after ? 1 : 0)
        << "files left beside the state file";
  }
}

// A state file with a second name is written in place: both names see the new state, and a save that
// cannot complete leaves both with the old one.
TEST_F(AdapterProcessTest, HardLinkedStateFileIsWrittenInPlace) {
  const std::string job0 = R"({"job":{"name":"a","code":0}})";
  // In the same directory as the state file, since a hard link cannot cross file systems.
  const std::string other = dir + "/other.json";
  // The padded row guards against a write that does not shorten the file: the old state is 29 +
  // 300 = 329 bytes and the new one 84, so without the cut 245 spaces would remain after the JSON.
  struct Case {
    std::string name;
    std::string before;
    std::string action;
    bool fileSizeLimit;
    int code;
    std::string out;
    std::string after;
  } cases[] = {
      {"both names get the new state", job0, "", false, 0, "", savedState(0)},
      {"a longer old state is cut to the new length", job0 + std::string(300, ' '), "", false, 0, "",
       savedState(0)},
      {"a file-size limit keeps the old state", job0, "grow", true, 1,
       "write " + state + ": file too large\n", job0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names must go first: create_hard_link fails when the new name exists, and a link kept
    // from the previous row would still join the two files.
    fs::remove(state);
    fs::remove(other);
    kit::testsupport::writeFile(state, c.before);
    fs::create_hard_link(state, other);
    std::vector<std::string> args;
    if (c.fileSizeLimit) args = {"/bin/sh", "-c", "ulimit -f 16; exec \"$0\" \"$@\""};
    // Appended after the optional shell wrapper, so the program becomes $0 and the state path $1;
    // without the wrapper these two are the whole command.
    args.insert(args.end(), {kProg, state});
    Outcome o = run(args, c.action.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"TESTPROG_ACTION=" + c.action});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(readFile(state), c.after);
    // A save that renamed a new file over the name would bring this count down to 1 and leave the
    // other name with the old content.
    EXPECT_EQ(fs::hard_link_count(state), 2u);
    EXPECT_EQ(readFile(other), c.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "files left beside the state file";
  }
}

// The state is written back into the file it was read from and no other: a name that leads elsewhere
// when the run ends is refused, and nothing of the other file changes.
TEST_F(AdapterProcessTest, TheStateIsWrittenOnlyIntoTheFileItWasReadFrom) {
  const std::string job0 = R"({"job":{"name":"a","code":0}})";
  const std::string other = dir + "/other.json", real = dir + "/real.json";
  // Holds the real path, so this table needs no STATE placeholder and compares the output
  // directly.
  const std::string refused = "save " + state + ": not the file the state was read from\n";
  struct Case {
    std::string name;
    std::string setUp;   // before the run (shell)
    std::string during;  // while the adapter runs (shell)
    int code;
    std::string out;
    // An empty text also stands for a name that leads to no file, such as the other file once it
    // has been moved onto the state's name; the checks rely on readFile giving an empty text
    // there.
    std::string stateAfter, otherAfter;  // what the state file's name and the other file read
    // Permission bits in octal digits. Left empty in the rows that end with a link at the state's
    // name, where the mode is not checked.
    std::string mode;                    // of the state file afterwards
  } cases[] = {
      {"a link swapped in", "", "rm " + state + " && ln -s " + other + " " + state, 1, refused, "other",
       "other", ""},
      {"another file moved in", "", "mv " + other + " " + state, 1, refused, "other", "", "644"},
      {"a dangling link swapped in", "", "rm " + state + " " + other + " && ln -s " + other + " " + state, 1,
       refused, "", "", ""},
      {"the file removed: made anew with its mode", "chmod 640 " + state, "rm " + state, 0, "", savedState(0),
       "other", "640"},
      {"a link given by the host leads to the file read",
       "mv " + state + " " + real + " && ln -s " + real + " " + state, "", 0, "", savedState(0), "other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a link removes the link itself and not its target, so all three names have to be
    // cleared to start a row afresh.
    for (const auto& p : {state, other, real}) fs::remove(p);
    // The modes are set explicitly after the writes because the umask would otherwise decide them,
    // and one row expects the moved file to show 644.
    kit::testsupport::writeFile(state, job0);
    ::chmod(state.c_str(), 0644);
    kit::testsupport::writeFile(other, "other");
    ::chmod(other.c_str(), 0644);
    if (!c.setUp.empty()) {
      // A failed preparation ends the test, as the checks after it would say nothing about the
      // save.
      ASSERT_EQ(std::system(c.setUp.c_str()), 0);
    }
    // The "sh" action is set in every row, so a row with nothing to do during the run passes the
    // shell's no-op, a colon.
    Outcome o =
        run({kProg, state}, {"TESTPROG_ACTION=sh", "TESTPROG_SH=" + (c.during.empty() ? ":" : c.during)});
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, c.out);
    // Reading follows links. For the swapped link, both reads must give "other", which shows that
    // the save did not write through the link; for the link given by the host, the saved state
    // must appear through it.
    EXPECT_EQ(readFile(state), c.stateAfter);
    EXPECT_EQ(readFile(other), c.otherAfter);
    if (!c.mode.empty()) {
      struct stat st;
      ASSERT_EQ(::stat(state.c_str(), &st), 0);
      // The mask drops the file-type bits and base 8 turns "640" into 0640. In the row where the
      // file was removed during the run, this shows that the new file got the old one's mode and
      // not a default.
      EXPECT_EQ(st.st_mode & 0777, std::stoul(c.mode, nullptr, 8));
    }
    // The number of files differs from row to row, so only names containing .tmp are looked for
    // instead of a fixed count.
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left: " << e.path();
    }
  }
}

// The state goes back into the directory it was read from, through that directory: when the path leads
// elsewhere by the end of the run (the directory moved, another put in its place), nothing is written,
// neither into the directory read from nor into the new one.
TEST_F(AdapterProcessTest, TheStateGoesBackOnlyIntoTheDirectoryItCameFrom) {
  const std::string job0 = R"({"job":{"name":"a","code":0}})";
  const std::string sub = dir + "/sub", moved = dir + "/moved", other = dir + "/other";
  const std::string path = sub + "/state.json";
  const std::string refused = "save " + path + ": not the file the state was read from\n";
  struct Case {
    std::string name;
    std::string during;  // while the adapter runs (shell)
    int code;
    std::string out;
    std::string movedAfter;  // what the moved directory's state file reads; "" when there is none
    bool subHoldsState;      // whether the path leads to a state file afterwards
  } cases[] = {
      {"moved, an empty directory in its place", "mv " + sub + " " + moved + " && mkdir " + sub, 1, refused,
       job0, false},
      {"moved, nothing in its place", "mv " + sub + " " + moved, 1, refused, job0, false},
      {"moved, a link to another directory with a copy in its place",
       "mv " + sub + " " + moved + " && mkdir " + other + " && cp " + moved + "/state.json " + other +
           " && ln -s " + other + " " + sub,
       1, refused, job0, true},
      {"moved, a link to it in its place", "mv " + sub + " " + moved + " && ln -s " + moved + " " + sub, 0,
       "", savedState(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : {sub, moved, other}) fs::remove_all(p);
    fs::create_directory(sub);
    kit::testsupport::writeFile(path, job0);
    Outcome o = run({kProg, path}, {"TESTPROG_ACTION=sh", "TESTPROG_SH=" + c.during});
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(readFile(moved + "/state.json"), c.movedAfter);
    EXPECT_EQ(fs::exists(path), c.subHoldsState);
    if (fs::exists(other)) {
      EXPECT_EQ(readFile(other + "/state.json"), job0);
    }
    for (const auto& d : {sub, moved}) {
      if (!fs::is_directory(d) || fs::is_symlink(d)) continue;
      for (const auto& e : fs::directory_iterator(d)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left: " << e.path();
      }
    }
  }
}

// The temporary file of the save has a name nobody can take in advance: names made from the process id
// (as another user sharing the directory would guess them) do not stop the save, and stay as they were.
TEST_F(AdapterProcessTest, NamesTakenInAdvanceDoNotStopTheSave) {
  kit::testsupport::writeFile(state, R"({"job":{"name":"a","code":0}})");
  // The shell makes the names from its own id, which the program it becomes keeps.
  Outcome o =
      run({"/bin/sh", "-c",
           "i=0; while [ $i -lt 100 ]; do echo taken > \"$1/.state.json.tmp$$-$i\"; i=$((i+1)); done; "
           "exec \"$0\" \"$1/state.json\"",
           kProg, dir},
          {});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(readFile(state), savedState(0));
  int taken = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "state.json") continue;
    EXPECT_EQ(readFile(e.path()), "taken\n") << e.path();
    ++taken;
  }
  EXPECT_EQ(taken, 100) << "names that were taken, and nothing else";
}

// A cancel signal that the adapter function did not take (here it came as the function ended, so during
// the save) still fails the run, after the state is saved.
TEST_F(AdapterProcessTest, ACancelAfterTheFunctionFailsTheRunAfterTheSave) {
  kit::testsupport::writeFile(state, R"({"job":{"name":"a","code":0}})");
  // In the shell, $PPID is the process that started it, here the test program, so the signal goes
  // to the adapter and not to the test.
  Outcome o = run({kProg, state}, {"TESTPROG_WATCH=1", "TESTPROG_ACTION=sh", "TESTPROG_SH=kill -TERM $PPID"});
  // A code of 1 and not 143 shows that the signal was caught and the lifecycle ran on to its end.
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, "cancelled by signal: Terminated\n");
  EXPECT_EQ(readFile(state), savedState(0));
}

// Why a private mount namespace cannot be had here, or nothing when it can.
std::string mountNamespaceUnavailable(const std::string& dir) {
  // Two empty files, because a bind mount of a file needs an existing file to cover.
  std::string a = dir + "/probe-a", b = dir + "/probe-b";
  kit::testsupport::writeFile(a, "");
  kit::testsupport::writeFile(b, "");
  // The extra "sh" fills $0, so the two paths arrive as $1 and $2. The mount belongs to the
  // child's namespace and is gone when it ends, which lets both files be removed afterwards.
  auto r = kit::testsupport::runProgram(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\"", "sh", a, b});
  fs::remove(a);
  fs::remove(b);
  if (r.exitCode == 0) return "";
  return "no private mount namespace with a bind mount here (unshare -m: " + r.err + ")";
}

// Inside a private mount namespace: a state file that is a single file mounted on its own (as in a
// container) cannot be renamed over, and a full disk.
TEST_F(AdapterProcessTest, StateFileInAPrivateMountNamespace) {
  // The probe tries the very steps the cases depend on, and a system that refuses them skips the
  // test instead of failing it.
  if (std::string why = mountNamespaceUnavailable(dir); !why.empty()) GTEST_SKIP() << why;
  const std::string job0 = R"({"job":{"name":"a","code":0}})";
  const std::string host = dir + "/host.json";  // the file as the host has it
  const std::string small = dir + "/small";     // a tiny file system
  const std::string seen = dir + "/seen";       // what the names held at the end, copied out
  // In the full-disk script the second hard link makes the save write in place. The exit code is
  // kept in rc because the copying would overwrite $?, and the copies are taken before the script
  // exits, as the small file system disappears with the namespace.
  struct Case {
    std::string name;
    std::string script;  // run by sh with the arguments host, state, small, seen, program
    std::string action;
    int code;
    std::string out;
    std::string hostAfter;  // the host's file afterwards
    std::string seenAfter;  // each file copied to seen/
  } cases[] = {
      {"a file mounted on its own is written in place", R"(mount --bind "$1" "$2" && exec "$5" "$2")", "", 0,
       "", savedState(0), ""},
      {"a full disk keeps the old state",
       R"(mount -t tmpfs -o size=64k tmpfs "$3" && cp "$1" "$3/state.json" && ln "$3/state.json" "$3/other.json" &&
          { "$5" "$3/state.json"; rc=$?; cp "$3/state.json" "$3/other.json" "$4/" && exit $rc; })",
       "grow", 1, "write " + small + "/state.json: no space left on device\n", job0, job0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // small and seen are directories with possible content from the previous row, which a plain
    // remove would refuse.
    for (const auto& p : {state, small, seen}) fs::remove_all(p);
    kit::testsupport::writeFile(host, job0);
    // The bind mount needs an existing file as its target; it is empty so that it cannot be
    // confused with the host's file mounted over it.
    kit::testsupport::writeFile(state, "");
    fs::create_directory(small);
    fs::create_directory(seen);
    // Inside the script these become $1 host, $2 state, $3 small, $4 seen and $5 the program.
    Outcome o =
        run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", c.script, "sh", host, state, small, seen, kProg},
            c.action.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{"TESTPROG_ACTION=" + c.action});
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(readFile(host), c.hostAfter);
    // From outside the namespace the mount is not visible, so this reads the file beneath it. The
    // save has to show up in the host's file instead.
    EXPECT_EQ(readFile(state), "") << "the file under the mount";
    if (!c.seenAfter.empty()) {
      EXPECT_EQ(readFile(seen + "/state.json"), c.seenAfter);
      EXPECT_EQ(readFile(seen + "/other.json"), c.seenAfter);
    }
    // The four entries are host.json, state.json, small and seen; the probe's files were removed
    // before the loop.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4)
        << "files left beside the state file";
  }
}

}  // namespace
}  // namespace kit::sdk
