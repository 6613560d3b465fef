// vextrel-tool: a small stand-in for the Vextrel analysis tool, for the demo, the tests and the
// benchmark of vextrel-capture. It accepts the tool's arguments and variables, prints progress lines
// at several levels on both streams, writes the archive or the report where it is told, runs the build
// command, and exits with the status in VEXTREL_TOOL_EXIT (default 0).
//
//   vextrel-tool scan|capture [--project-dir DIR] [--dir IDIR] [-o key=value]... [-- build command...]
//
// VEXTREL_TOOL_LINES=N makes it print only N lines of about 80 bytes at mixed levels, three of four on
// standard output and one on standard error, as fast as it can (used by the benchmark).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One line on a stream, written at once so that the relay sees it while the tool runs.
void say(FILE* f, const std::string& line) {
  std::fputs((line + "\n").c_str(), f);
  std::fflush(f);
}
void out(const std::string& line) { say(stdout, line); }
void err(const std::string& line) { say(stderr, line); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool mkdirAll(const std::string& path) {
  std::string cur;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    cur += part + "/";
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

int flood(long lines) {
  static char buf[1 << 16];
  std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
  static const char* levels[] = {"INFO", "capture debug", "WARNING", "capture info", "ERROR", "STATUS"};
  for (long i = 0; i < lines; ++i) {
    const char* level = levels[i % 6];
    FILE* f = i % 4 == 3 ? stderr : stdout;
    std::fprintf(f, "[%s] translation unit %08ld of the build has been captured and queued ok\n", level, i);
  }
  return 0;
}

int runBuild(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
    err("[capture error] cannot run the build command " + command[0] + ": " + std::strerror(rc));
    return 1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err("[capture error] the build command failed");
    return 1;
  }
  out("[capture info] the build command finished");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::string lines = env("VEXTREL_TOOL_LINES"); !lines.empty()) return flood(std::atol(lines.c_str()));

  std::string sub, projectDir, idir;
  std::map<std::string, std::string> options;
  std::vector<std::string> build;
  bool hasBuild = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      hasBuild = true;
      build.assign(argv + i + 1, argv + argc);
      break;
    }
    if ((a == "--project-dir" || a == "--dir" || a == "-o") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--project-dir") projectDir = v;
      if (a == "--dir") idir = v;
      if (a == "-o") {
        auto eq = v.find('=');
        options[v.substr(0, eq)] = eq == std::string::npos ? "" : v.substr(eq + 1);
      }
    } else if (sub.empty() && (a == "scan" || a == "capture")) {
      sub = a;
    } else {
      err("[ERROR] unknown argument: " + a);
      return 2;
    }
  }
  if (sub.empty()) {
    err("[ERROR] usage: vextrel-tool scan|capture [--project-dir DIR] [--dir IDIR] [-o key=value]... [-- "
        "command...]");
    return 2;
  }

  out("[INFO] vextrel-tool " + sub + " started");
  out("[" + sub + " debug] project directory: " + (projectDir.empty() ? "(current)" : projectDir));
  out("[" + sub + " info] analysis location: " + options["analyze.location"]);
  if (!idir.empty()) {
    if (!mkdirAll(idir) || !writeText(idir + "/capture.log", "captured by vextrel-tool " + sub + "\n")) {
      err("[" + sub + " error] cannot write the intermediate directory " + idir);
      return 1;
    }
    out("[" + sub + " info] intermediate directory: " + idir);
  }

  if (!hasBuild) {
    err("[" + sub + " warning] no build command given");
  } else if (!build.empty()) {
    out("Running the build: " + build[0]);
    if (int rc = runBuild(build); rc != 0) return rc;
  }

  if (sub == "scan") {
    std::string user = env("VEXTREL_CLI_CONNECT_USERNAME");
    if (user.empty() || env("VEXTREL_CLI_CONNECT_PASSWORD").empty()) {
      err("[connect error] no Vextrel Connect credentials in the environment");
      return 1;
    }
    out("[connect info] committing to " + options["commit.connect.url"] + " stream " +
        options["commit.connect.stream"] + " as " + user);
    if (auto r = options.find("commit.connect.comparison-report"); r != options.end()) {
      if (!writeText(r->second, "{\"new\": 0, \"fixed\": 0}\n")) {
        err("[connect error] cannot write the comparison report " + r->second);
        return 1;
      }
      out("[connect info] comparison report: " + r->second);
    }
  } else {
    std::string archive = env("VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE");
    if (!archive.empty()) {
      if (!writeText(archive, "vextrel capture archive\n")) {
        err("[capture error] cannot write the archive " + archive);
        return 1;
      }
      out("[capture info] archive: " + archive);
    }
    std::string tokenFile = env("VEXTREL_CACHE_API_TOKEN_FILE");
    if (!tokenFile.empty()) {
      std::ifstream t(tokenFile, std::ios::binary);
      std::string token((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
      if (token.empty()) {
        err("[cache warning] the token file is empty or unreadable; caching is off");
      } else {
        out("[cache info] using the cache at " + env("VEXTREL_CACHE_URL") + " with key " +
            env("VEXTREL_CACHE_KEY"));
      }
    }
    out("[capture debug] test id: " + env("KESTRUM_TEST_ID"));
  }

  out("Analysis summary: 3 files, 0 errors");
  int status = std::atoi(env("VEXTREL_TOOL_EXIT").c_str());
  if (status != 0) err("[ERROR] exiting with status " + std::to_string(status));
  return status;
}
