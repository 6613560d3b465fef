/*
 * Runs the Vextrel and Kestrum workflows against a fake environment and checks both halves of
 * their set-up: the variables, files and log lines that ConnectEnv leaves, and the argument list
 * that ConnectArgs returns. A test fills a State, builds a workflow over it and reads results back
 * from that same State, from the run's flags and from what the fake recorded, since the workflows
 * write into the objects they are given. The worked examples call ConnectEnv and then ConnectArgs;
 * the other tests call just one of them, so neither may depend on the other having run. Failures
 * are injected by naming an operation and its subject.
 */
#include <gtest/gtest.h>

#include "adapters/vextrel-capture/tests/capture_fixture.h"
#include "adapters/vextrel-capture/workflows.h"

namespace vextrel {
namespace {

using Args = std::vector<std::string>;

class WorkflowTest : public testing::CaptureTest {};

TEST_F(WorkflowTest, VextrelWorkedExample) {
  State s;
  s.Project.Directory = "/src/app";
  s.Adapter.Home = "/run/ad";
  s.Vextrel.Connect.URL = "https://connect.example:8443";
  s.Vextrel.Connect.User = {"alice", "pa55word"};
  s.Vextrel.Connect.Stream.Name = "main";
  // Pull is what makes ConnectArgs create a temporary directory and pass a comparison report
  // inside it; without it neither happens, as the last test checks.
  s.Environment.Scan.Pull = true;
  s.Vextrel.Build.Command = {"make", "-j4"};
  VextrelWorkflow wf(s, env, run);

  ASSERT_TRUE(wf.ConnectEnv().ok());
  auto args = wf.ConnectArgs();

  ASSERT_TRUE(args.ok()) << args.error().text();
  // The expected report path is built from the directory the fake handed out. The size is asserted
  // first because indexing an empty list would be undefined behaviour.
  const std::vector<std::string> tempDirs = env.doneOf("mkdirtemp");
  ASSERT_EQ(tempDirs.size(), 1u);
  const std::string report = tempDirs[0] + "/report.json";
  // The order counts: the options come first, then "--", then the build command with one argument
  // per item.
  EXPECT_EQ(*args, (Args{"scan", "--project-dir", "/src/app", "--dir", "/run/ad/idir", "-o",
                         "analyze.location=connect", "-o", "commit.connect.url=https://connect.example:8443",
                         "-o", "commit.connect.stream=main", "-o",
                         "commit.connect.comparison-report=" + report, "--", "make", "-j4"}));
  // ConnectArgs writes the resolved paths back into the State, so later readers see the directory
  // and report the tool was really given.
  EXPECT_EQ(s.Vextrel.Idir.Path, "/run/ad/idir");
  EXPECT_EQ(s.Vextrel.Connect.Results.Comparison.Path, report);
  // No idir path was given, so it was derived from Adapter.Home ("/run/ad" gives "/run/ad/idir")
  // and does not count as the user's.
  EXPECT_FALSE(run.idirPathSetByUser);
  EXPECT_EQ(env.doneOf("setenv"), (Args{"VEXTREL_CLI_CONNECT_USERNAME", "VEXTREL_CLI_CONNECT_PASSWORD"}));
  EXPECT_EQ(env.vars["VEXTREL_CLI_CONNECT_USERNAME"], "alice");
  EXPECT_EQ(env.vars["VEXTREL_CLI_CONNECT_PASSWORD"], "pa55word");
  EXPECT_TRUE(logs().empty()) << "the Connect variables are not logged";
}

TEST_F(WorkflowTest, KestrumWorkedExample) {
  State s;
  s.Vextrel.Idir.Path = "/work/cap";
  s.Vextrel.Local = true;
  s.Kestrum.ServerURL = "https://kestrum.example";
  // The inner newline and the trailing space would reveal any trimming or rewriting of the token
  // on its way to the file.
  s.Kestrum.AccessToken = "tok-\n secret ";
  s.Kestrum.Test.SAST = {"stream-7", "test-42"};
  s.Vextrel.Build.Command = {"./build.sh"};
  KestrumWorkflow wf(s, env, run);

  ASSERT_TRUE(wf.ConnectEnv().ok());
  auto args = wf.ConnectArgs();

  ASSERT_TRUE(args.ok());
  EXPECT_EQ(*args,
            (Args{"capture", "--dir", "/work/cap/idir", "-o", "analyze.location=local", "--", "./build.sh"}));
  EXPECT_EQ(s.Vextrel.Idir.Path, "/work/cap/idir");
  EXPECT_TRUE(run.idirPathSetByUser);
  // The fake numbers its directories in order of creation: the archive's comes first with an empty
  // pattern (R0), the cache's second (R1). The paths expected below rest on that order.
  ASSERT_EQ(env.doneOf("mkdirtemp"), (Args{"/tmp/R0", "/tmp/kestrum_vextrel_cacheR1"}));
  EXPECT_EQ(s.Kestrum.Artifacts.Vextrel.Path, "/tmp/R0/idir.zip");

  const std::string tokenFile = "/tmp/kestrum_vextrel_cacheR1/.authKey";
  ASSERT_EQ(env.files.count(tokenFile), 1u);
  EXPECT_EQ(env.files[tokenFile].data, "tok-\n secret ") << "the token's bytes, nothing added";
  // The file holds a credential, so only its owner may read or write it.
  EXPECT_EQ(env.files[tokenFile].mode, 0600u);
  // The whole map is compared, so an unexpected extra variable fails the test too. The token is
  // present only as the path of its file.
  EXPECT_EQ(env.vars, (std::map<std::string, std::string>{
                          {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "/tmp/R0/idir.zip"},
                          {"VEXTREL_CACHE_URL", "https://kestrum.example"},
                          {"VEXTREL_CACHE_API_TOKEN_FILE", tokenFile},
                          {"VEXTREL_CACHE_KEY", "stream-7"},
                          {"VEXTREL_CLI_KESTRUM_CLIENT", "true"},
                          {"KESTRUM_TEST_ID", "test-42"},
                      }));
  EXPECT_TRUE(run.tokenFileSetByRun);
  // Every variable but the archive is logged at debug level; the token itself never is.
  std::vector<std::string> want = {
      "[unknown] DEBUG: Set environment variable: VEXTREL_CACHE_API_TOKEN_FILE=" + tokenFile,
      "[unknown] DEBUG: Set environment variable: VEXTREL_CACHE_URL=https://kestrum.example",
      "[unknown] DEBUG: Set environment variable: VEXTREL_CACHE_KEY=stream-7",
      "[unknown] DEBUG: Set environment variable: VEXTREL_CLI_KESTRUM_CLIENT=true",
      "[unknown] DEBUG: Set environment variable: KESTRUM_TEST_ID=test-42",
  };
  EXPECT_EQ(logs(), want);
}

// A token alone is not enough for caching: ConnectEnv still succeeds, writes no token file and
// sets the variables that do not concern the cache. The test id is set even though it is empty.
TEST_F(WorkflowTest, KestrumWithoutAllCachingValuesWarnsAndSkipsCaching) {
  State s;
  s.Kestrum.AccessToken = "only-the-token";
  KestrumWorkflow wf(s, env, run);

  ASSERT_TRUE(wf.ConnectEnv().ok());

  EXPECT_EQ(env.doneOf("write"), Args{});
  EXPECT_FALSE(run.tokenFileSetByRun);
  EXPECT_EQ(env.vars,
            (std::map<std::string, std::string>{{"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "/tmp/R0/idir.zip"},
                                                {"VEXTREL_CLI_KESTRUM_CLIENT", "true"},
                                                {"KESTRUM_TEST_ID", ""}}));
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(
      logs()[0],
      "[unknown] WARNING: mandatory data required to enable Vextrel Caching is missing and hence "
      "caching will not be performed: kestrum.serverUrl and kestrum.test.sast.streamId are empty or not "
      "given");
}

// The cases follow the order of ConnectEnv's steps, each failing one step later or more. For
// example, when the cache key is refused, the archive, token file and URL variables are already
// set and stay so.
TEST_F(WorkflowTest, KestrumEnvFailuresStopAtTheFailingStep) {
  // R1 holds for every case that gets this far, because each case has its own fake and the archive
  // directory takes R0.
  const std::string tokenFile = "/tmp/kestrum_vextrel_cacheR1/.authKey";
  using kit::base::ErrorCode;
  struct Case {
    const char* name;
    std::string op, what;  // the operation that fails, and on what
    kit::base::Error err;
    Args varsSet;
    // Also the expected value of tokenFileSetByRun. In the "token variable" case the write
    // succeeds but the variable is refused, so ConnectEnv itself has to take the file away again
    // before it returns.
    bool tokenFileLeft;
  } cases[] = {
      {"archive dir",
       "mkdirtemp",
       "",
       kit::base::Error::New(ErrorCode::kIO, "mkdirtemp: no space left"),
       {},
       false},
      {"archive variable",
       "setenv",
       "VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE",
       kit::base::Error::New(ErrorCode::kPermission, "setenv VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE: refused"),
       {},
       false},
      {"cache dir",
       "mkdirtemp",
       "kestrum_vextrel_cache",
       kit::base::Error::New(ErrorCode::kIO, "mkdirtemp: no space left"),
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"},
       false},
      {"token file",
       "write",
       tokenFile,
       kit::base::Error::New(ErrorCode::kPermission, "open " + tokenFile + ": read-only file system"),
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"},
       false},
      {"token variable",
       "setenv",
       "VEXTREL_CACHE_API_TOKEN_FILE",
       kit::base::Error::New(ErrorCode::kPermission, "setenv VEXTREL_CACHE_API_TOKEN_FILE: refused"),
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"},
       false},
      {"cache key",
       "setenv",
       "VEXTREL_CACHE_KEY",
       kit::base::Error::New(ErrorCode::kPermission, "setenv VEXTREL_CACHE_KEY: refused"),
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL"},
       true},
      {"test id",
       "setenv",
       "KESTRUM_TEST_ID",
       kit::base::Error::New(ErrorCode::kPermission, "setenv KESTRUM_TEST_ID: refused"),
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL",
        "VEXTREL_CACHE_KEY", "VEXTREL_CLI_KESTRUM_CLIENT"},
       true},
  };
  for (const Case& c : cases) {
    kit::testsupport::FakeEnv fresh;
    RunState runOfCase;
    // Called ahead of each operation: an error makes it fail, a default Error lets it go on. For
    // mkdirtemp the subject is the name pattern, so "" hits the archive directory and not the
    // cache one.
    fresh.before = [&](std::string_view op, const std::string& what) {
      return op == c.op && what == c.what ? c.err : kit::base::Error();
    };
    State s;
    // Filled by position, so this depends on the member order. Server URL, token and stream id are
    // all given; otherwise caching would be skipped and the later steps never reached.
    s.Kestrum = {"https://k", "secret-token", {}, {{"key", "id"}}};
    KestrumWorkflow wf(s, fresh, runOfCase);

    EXPECT_EQ(wf.ConnectEnv().text(), c.err.text()) << c.name;
    // doneOf leaves out the refused operation, so the list ends just before the failing variable.
    EXPECT_EQ(fresh.doneOf("setenv"), c.varsSet) << c.name;
    EXPECT_EQ(fresh.fileData(tokenFile).has_value(), c.tokenFileLeft)
        << c.name << ": the clean-up removes a token file only when its variable was set";
    EXPECT_EQ(runOfCase.tokenFileSetByRun, c.tokenFileLeft) << c.name;
  }
}

TEST_F(WorkflowTest, CommonArgsAndBuildCommand) {
  struct Case {
    const char* name;
    std::string projectDir, idir, home;
    bool local;
    // An unset list and an empty one differ: the first leaves out "--" altogether, the second
    // still yields a bare "--" with nothing after it.
    kit::base::List<std::string> command;
    Args want;
    std::string idirAfter;
    bool setByUser;
  } cases[] = {
      {"trailing separator",
       "",
       "/x/",
       "/home",
       false,
       {},
       {"capture", "--dir", "/x/idir", "-o", "analyze.location=connect"},
       "/x/idir",
       true},
      {"no idir, no home",
       "",
       "",
       "",
       false,
       {},
       {"capture", "--dir", "idir", "-o", "analyze.location=connect"},
       "idir",
       false},
      {"empty build command",
       "/p",
       "",
       "/h",
       true,
       kit::base::List<std::string>::Empty(),
       {"capture", "--project-dir", "/p", "--dir", "/h/idir", "-o", "analyze.location=local", "--"},
       "/h/idir",
       false},
      {"items kept as they are",
       "",
       "",
       "/h",
       false,
       {"sh", "-c", "make all && echo 'done'"},
       {"capture", "--dir", "/h/idir", "-o", "analyze.location=connect", "--", "sh", "-c",
        "make all && echo 'done'"},
       "/h/idir",
       false},
  };
  for (const Case& c : cases) {
    // The fixture's run state is shared by the cases: the first one turns the flag on, and the
    // later ones expect it off.
    run.idirPathSetByUser = false;
    State s;
    s.Project.Directory = c.projectDir;
    s.Vextrel.Idir.Path = c.idir;
    s.Adapter.Home = c.home;
    s.Vextrel.Local = c.local;
    // Items are passed on without splitting or quoting: "make all && echo 'done'" stays a single
    // argument after "-c".
    s.Vextrel.Build.Command = c.command;
    s.Kestrum.AccessToken = "t";
    KestrumWorkflow wf(s, env, run);

    auto args = wf.ConnectArgs();
    ASSERT_TRUE(args.ok()) << c.name;
    EXPECT_EQ(*args, c.want) << c.name;
    EXPECT_EQ(s.Vextrel.Idir.Path, c.idirAfter) << c.name;
    EXPECT_EQ(run.idirPathSetByUser, c.setByUser) << c.name;
  }
}

// The blocks share one env, so their order matters: the checks for no temporary directory and no
// variables hold because the earlier blocks completed neither kind of operation.
TEST_F(WorkflowTest, VextrelArgsFailuresAndOptions) {
  State base;
  base.Vextrel.Connect.User = {"u", "p"};
  base.Vextrel.Connect.Stream.Name = "s";
  base.Vextrel.Connect.Results.Comparison.Path = "/as/read.json";
  base.Adapter.Home = "/h";

  {
    State s = base;
    s.Vextrel.Connect.Stream.Name.clear();
    auto args = VextrelWorkflow(s, env, run).ConnectArgs();
    EXPECT_EQ(
        args.error().text(),
        "the resource \"vextrel.connect.stream.name\" cannot be empty when running Vextrel Connect Workflow");
  }
  {
    State s = base;
    s.Environment.Scan.Pull = true;
    failOn("mkdirtemp", "", kit::base::Error::New(kit::base::ErrorCode::kIO, "mkdirtemp: no space left"));
    EXPECT_EQ(VextrelWorkflow(s, env, run).ConnectArgs().error().text(), "mkdirtemp: no space left");
    // The injected failure stays in the shared env until it is cleared, and would otherwise reach
    // into the blocks below.
    env.before = nullptr;
  }
  {
    State s = base;  // no URL, no pull, local
    s.Vextrel.Local = true;
    auto args = VextrelWorkflow(s, env, run).ConnectArgs();
    ASSERT_TRUE(args.ok());
    // An empty URL drops its option instead of passing an empty value, while the stream is still
    // passed in a local run.
    EXPECT_EQ(*args, (Args{"scan", "--dir", "/h/idir", "-o", "analyze.location=local", "-o",
                           "commit.connect.stream=s"}));
    EXPECT_EQ(s.Vextrel.Connect.Results.Comparison.Path, "/as/read.json") << "left as read without pull";
    EXPECT_EQ(env.doneOf("mkdirtemp"), Args{});
  }
  {
    State s = base;
    // The user name is set before the password, so refusing it must leave both unset.
    failOn("setenv", "VEXTREL_CLI_CONNECT_USERNAME",
           kit::base::Error::New(kit::base::ErrorCode::kPermission,
                                 "setenv VEXTREL_CLI_CONNECT_USERNAME: refused"));
    EXPECT_EQ(VextrelWorkflow(s, env, run).ConnectEnv().text(),
              "setenv VEXTREL_CLI_CONNECT_USERNAME: refused");
    EXPECT_TRUE(env.vars.empty()) << "the password is not set after the user failed";
  }
}

}  // namespace
}  // namespace vextrel
