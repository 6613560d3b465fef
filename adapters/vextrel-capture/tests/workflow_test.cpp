#include "adapters/vextrel-capture/workflow.h"

#include <gtest/gtest.h>

#include "adapters/vextrel-capture/tests/fake_ops.h"

namespace vextrel {
namespace {

using Args = std::vector<std::string>;

class WorkflowTest : public testing::FakeOps {};

TEST_F(WorkflowTest, VextrelWorkedExample) {
  State s;
  s.Project.Directory = "/src/app";
  s.Adapter.Home = "/run/ad";
  s.Vextrel.Connect.URL = "https://connect.example:8443";
  s.Vextrel.Connect.User = {"alice", "pa55word"};
  s.Vextrel.Connect.Stream.Name = "main";
  s.Environment.Scan.Pull = true;
  s.Vextrel.Build.Command = {"make", "-j4"};
  VextrelWorkflow wf(s, ops);

  ASSERT_TRUE(wf.ConnectEnv().ok());
  auto args = wf.ConnectArgs();

  ASSERT_TRUE(args.ok()) << args.error().text();
  ASSERT_EQ(tempDirs.size(), 1u);
  const std::string report = tempDirs[0] + "/report.json";
  EXPECT_EQ(*args, (Args{"scan", "--project-dir", "/src/app", "--dir", "/run/ad/idir", "-o",
                         "analyze.location=connect", "-o", "commit.connect.url=https://connect.example:8443",
                         "-o", "commit.connect.stream=main", "-o",
                         "commit.connect.comparison-report=" + report, "--", "make", "-j4"}));
  EXPECT_EQ(s.Vextrel.Idir.Path, "/run/ad/idir");
  EXPECT_EQ(s.Vextrel.Connect.Results.Comparison.Path, report);
  EXPECT_FALSE(ops.idirPathSetByUser);
  EXPECT_EQ(envOrder, (Args{"VEXTREL_CLI_CONNECT_USERNAME", "VEXTREL_CLI_CONNECT_PASSWORD"}));
  EXPECT_EQ(env["VEXTREL_CLI_CONNECT_USERNAME"], "alice");
  EXPECT_EQ(env["VEXTREL_CLI_CONNECT_PASSWORD"], "pa55word");
  EXPECT_TRUE(logs().empty()) << "the Connect variables are not logged";
}

TEST_F(WorkflowTest, KestrumWorkedExample) {
  State s;
  s.Vextrel.Idir.Path = "/work/cap";
  s.Vextrel.Local = true;
  s.Kestrum.ServerURL = "https://kestrum.example";
  s.Kestrum.AccessToken = "tok-\n secret ";
  s.Kestrum.Test.SAST = {"stream-7", "test-42"};
  s.Vextrel.Build.Command = {"./build.sh"};
  KestrumWorkflow wf(s, ops);

  ASSERT_TRUE(wf.ConnectEnv().ok());
  auto args = wf.ConnectArgs();

  ASSERT_TRUE(args.ok());
  EXPECT_EQ(*args,
            (Args{"capture", "--dir", "/work/cap/idir", "-o", "analyze.location=local", "--", "./build.sh"}));
  EXPECT_EQ(s.Vextrel.Idir.Path, "/work/cap/idir");
  EXPECT_TRUE(ops.idirPathSetByUser);
  ASSERT_EQ(tempDirs, (Args{"/tmp/R0", "/tmp/kestrum_vextrel_cacheR1"}));
  EXPECT_EQ(s.Kestrum.Artifacts.Vextrel.Path, "/tmp/R0/idir.zip");

  const std::string tokenFile = "/tmp/kestrum_vextrel_cacheR1/.authKey";
  ASSERT_EQ(files.count(tokenFile), 1u);
  EXPECT_EQ(files[tokenFile].data, "tok-\n secret ") << "the token's bytes, nothing added";
  EXPECT_EQ(files[tokenFile].perm, 0600u);
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "/tmp/R0/idir.zip"},
                     {"VEXTREL_CACHE_URL", "https://kestrum.example"},
                     {"VEXTREL_CACHE_API_TOKEN_FILE", tokenFile},
                     {"VEXTREL_CACHE_KEY", "stream-7"},
                     {"VEXTREL_CLI_KESTRUM_CLIENT", "true"},
                     {"KESTRUM_TEST_ID", "test-42"},
                 }));
  EXPECT_TRUE(ops.tokenFileSetByRun);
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

TEST_F(WorkflowTest, KestrumWithoutAllCachingValuesWarnsAndSkipsCaching) {
  State s;
  s.Kestrum.AccessToken = "only-the-token";
  KestrumWorkflow wf(s, ops);

  ASSERT_TRUE(wf.ConnectEnv().ok());

  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(ops.tokenFileSetByRun);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "/tmp/R0/idir.zip"},
                                                     {"VEXTREL_CLI_KESTRUM_CLIENT", "true"},
                                                     {"KESTRUM_TEST_ID", ""}}));
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs()[0],
            "[unknown] WARNING: mandatory data required to enable Vextrel Caching is missing and hence "
            "caching will "
            "not be performed");
}

TEST_F(WorkflowTest, KestrumEnvFailuresStopAtTheFailingStep) {
  struct Case {
    const char* name;
    int failMkdirTemp;
    std::string failSetEnv;
    bool failWriteFile;
    std::string error;
    Args varsSet;
    bool tokenFileLeft;
  } cases[] = {
      {"archive dir", 0, "", false, "mkdirtemp: no space left", {}, false},
      {"archive variable",
       -1,
       "VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE",
       false,
       "setenv VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE: refused",
       {},
       false},
      {"cache dir", 1, "", false, "mkdirtemp: no space left", {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"}, false},
      {"token file",
       -1,
       "",
       true,
       "open /tmp/kestrum_vextrel_cacheR1/.authKey: read-only file system",
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"},
       false},
      {"token variable",
       -1,
       "VEXTREL_CACHE_API_TOKEN_FILE",
       false,
       "setenv VEXTREL_CACHE_API_TOKEN_FILE: refused",
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE"},
       false},
      {"cache key",
       -1,
       "VEXTREL_CACHE_KEY",
       false,
       "setenv VEXTREL_CACHE_KEY: refused",
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL"},
       true},
      {"test id",
       -1,
       "KESTRUM_TEST_ID",
       false,
       "setenv KESTRUM_TEST_ID: refused",
       {"VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE", "VEXTREL_CACHE_API_TOKEN_FILE", "VEXTREL_CACHE_URL",
        "VEXTREL_CACHE_KEY", "VEXTREL_CLI_KESTRUM_CLIENT"},
       true},
  };
  for (const Case& c : cases) {
    env.clear(), envOrder.clear(), files.clear(), tempDirs.clear();
    failMkdirTemp = c.failMkdirTemp, failSetEnv = c.failSetEnv, failWriteFile = c.failWriteFile;
    ops.tokenFileSetByRun = false;
    State s;
    s.Kestrum = {"https://k", "secret-token", {}, {{"key", "id"}}};
    KestrumWorkflow wf(s, ops);

    EXPECT_EQ(wf.ConnectEnv().text(), c.error) << c.name;
    EXPECT_EQ(envOrder, c.varsSet) << c.name;
    EXPECT_EQ(files.size(), c.tokenFileLeft ? 1u : 0u) << c.name
                                                       << ": the clean-up removes a token file only "
                                                          "when its variable was set";
    EXPECT_EQ(ops.tokenFileSetByRun, c.tokenFileLeft) << c.name;
  }
}

TEST_F(WorkflowTest, CommonArgsAndBuildCommand) {
  struct Case {
    const char* name;
    std::string projectDir, idir, home;
    bool local;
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
    ops.idirPathSetByUser = false;
    State s;
    s.Project.Directory = c.projectDir;
    s.Vextrel.Idir.Path = c.idir;
    s.Adapter.Home = c.home;
    s.Vextrel.Local = c.local;
    s.Vextrel.Build.Command = c.command;
    s.Kestrum.AccessToken = "t";
    KestrumWorkflow wf(s, ops);

    auto args = wf.ConnectArgs();
    ASSERT_TRUE(args.ok()) << c.name;
    EXPECT_EQ(*args, c.want) << c.name;
    EXPECT_EQ(s.Vextrel.Idir.Path, c.idirAfter) << c.name;
    EXPECT_EQ(ops.idirPathSetByUser, c.setByUser) << c.name;
  }
}

TEST_F(WorkflowTest, VextrelArgsFailuresAndOptions) {
  State base;
  base.Vextrel.Connect.User = {"u", "p"};
  base.Vextrel.Connect.Stream.Name = "s";
  base.Vextrel.Connect.Results.Comparison.Path = "/as/read.json";
  base.Adapter.Home = "/h";

  {
    State s = base;
    s.Vextrel.Connect.Stream.Name.clear();
    auto args = VextrelWorkflow(s, ops).ConnectArgs();
    EXPECT_EQ(
        args.error().text(),
        "the resource \"vextrel.connect.stream.name\" cannot be empty when running Vextrel Connect Workflow");
  }
  {
    State s = base;
    s.Environment.Scan.Pull = true;
    failMkdirTemp = 0;
    EXPECT_EQ(VextrelWorkflow(s, ops).ConnectArgs().error().text(), "mkdirtemp: no space left");
    failMkdirTemp = -1;
  }
  {
    State s = base;  // no URL, no pull, local
    s.Vextrel.Local = true;
    auto args = VextrelWorkflow(s, ops).ConnectArgs();
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(*args, (Args{"scan", "--dir", "/h/idir", "-o", "analyze.location=local", "-o",
                           "commit.connect.stream=s"}));
    EXPECT_EQ(s.Vextrel.Connect.Results.Comparison.Path, "/as/read.json") << "left as read without pull";
    EXPECT_TRUE(tempDirs.empty());
  }
  {
    State s = base;
    failSetEnv = "VEXTREL_CLI_CONNECT_USERNAME";
    EXPECT_EQ(VextrelWorkflow(s, ops).ConnectEnv().text(), "setenv VEXTREL_CLI_CONNECT_USERNAME: refused");
    EXPECT_TRUE(env.empty()) << "the password is not set after the user failed";
  }
}

}  // namespace
}  // namespace vextrel
