// github-sim: serves the simulated GitHub API on 127.0.0.1 until SIGINT or SIGTERM. Shell scripts
// drive it through the control API under /_sim/ (see control.h).
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/github-sim/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: github-sim [--port N] [--port-file PATH] [--enterprise] [--seed FILE] [--token T] [--login L]\n"
    "  --port N          port on 127.0.0.1 (default 0: pick a free one and print it)\n"
    "  --port-file PATH  write the chosen port to PATH once the server accepts connections\n"
    "  --enterprise      serve the REST API under /api/v3 and GraphQL at /api/graphql\n"
    "  --seed FILE       JSON with \"pulls\", \"review_threads\", \"issue_comments\", \"failures\",\n"
    "                    \"token\", \"login\" in the control API's forms\n"
    "  --token T         the token that \"Authorization: Bearer T\" must carry (default sim-token)\n"
    "  --login L         author of the comments the API creates (default quillmark-bot)\n"
    "The control API lives under /_sim/; GET /_sim/conversation?owner=O&repo=R&pull=N prints a pull\n"
    "request's conversation.\n";

// Returns the exit status, so main can report a failure and leave in one statement.
int Fail(const std::string& message) {
  std::fputs(fmt::format("github-sim: {}\n", message).c_str(), stderr);
  return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
  // Written beside the target and then renamed over it, so a script waiting for the file sees it
  // complete or not at all.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    // The flush brings out write errors before the rename; a file that could not be opened fails
    // here too.
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  github_sim::Options options;
  std::string portFile;
  std::string seedFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i onto the value, so the loop does not take it for an option.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Options without a value must be handled before value() runs, as it would swallow the next
    // argument.
    if (arg == "--enterprise") {
      options.enterprisePrefix = true;
      continue;
    }
    const char* v = value();
    if (v == nullptr) return Fail(fmt::format("{} needs a value\n{}", arg, kUsage));
    if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(v, &end, 10);
      // strtol stops at the first character it cannot use, so `80x` leaves *end at `x` and is
      // refused.
      if (*v == '\0' || *end != '\0' || port < 0 || port > 65535)
        return Fail(fmt::format("bad port \"{}\"", v));
      options.port = static_cast<int>(port);
    } else if (arg == "--port-file") {
      portFile = v;
    } else if (arg == "--seed") {
      seedFile = v;
    } else if (arg == "--token") {
      options.token = v;
    } else if (arg == "--login") {
      options.login = v;
    } else {
      return Fail(fmt::format("unknown option {}\n{}", arg, kUsage));
    }
  }

  // The seed is applied before Start, so the first request already finds it.
  github_sim::Simulator sim(options);
  if (!seedFile.empty()) {
    std::ifstream in(seedFile);
    if (!in) return Fail(fmt::format("cannot read {}", seedFile));
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions gives a discarded value for bad JSON, which is tested next.
    auto seed = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (seed.is_discarded()) return Fail(fmt::format("{} is not JSON", seedFile));
    if (std::string error = sim.ApplySeed(seed); !error.empty())
      return Fail(fmt::format("{}: {}", seedFile, error));
  }

  // The server threads inherit this mask, so only sigwait below sees the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (std::string error = sim.Start(); !error.empty()) return Fail(error);
  // Written after Start has succeeded, so the file's appearance tells a script that it can
  // connect. If it cannot be written, the server is stopped again rather than left running unseen.
  if (!portFile.empty() && !WriteFile(portFile, fmt::format("{}\n", sim.Port()))) {
    sim.Stop();
    return Fail(fmt::format("cannot write {}", portFile));
  }
  std::fputs(fmt::format("github-sim listening on {} (API base {})\n", sim.RootUrl(), sim.BaseUrl()).c_str(),
             stdout);
  // Output to a pipe or file is buffered, and without the flush a script would not see the address
  // while the server runs.
  std::fflush(stdout);

  int sig = 0;
  // A stop signal that came during start-up is blocked and pending, so it is taken here at once.
  sigwait(&stop, &sig);
  sim.Stop();
  return 0;
}
