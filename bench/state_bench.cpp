// State file benchmark: `state_bench generate FILE N` writes a Quillmark state file with N issues (with
// tables); `state_bench roundtrip FILE` loads it into the state record and saves it back the way the
// runtime does, then prints the wall time and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "adapters/quillmark/state.h"
#include "base/env.h"
#include "base/json.h"
#include "sdk/state_file.h"

namespace {

// Builds the whole state in memory and writes it as one JSON text with a closing newline,
// replacing what the file held. n must be zero or more, since reserve takes it as an unsigned
// size.
int generate(const char* path, int n) {
  quillmark::State s;
  s.Github.Repository.Name = "app";
  s.Github.Repository.Pull.Number = 42;
  s.Github.Repository.Owner.Name = "octo";
  s.Github.Repository.Branch.Name = "feature/bench";
  s.Github.User.Token = "ghp_benchmarktoken";
  s.Environment.Scan.Pull = true;
  s.Commenter.Issues.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    quillmark::CommenterIssue issue;
    issue.UID = "uid-" + std::to_string(i) + "-0f9e8d7c6b5a";
    issue.From = "dependency-scanner";
    issue.CommentType = "table";
    quillmark::CommentTable t;
    t.Description = "Vulnerable dependencies found in package-lock.json <see advisory>";
    t.Heads = {"Package", "Installed", "Vulnerable range", "Advisory"};
    for (int r = 0; r < 3; ++r) {
      quillmark::Record rec;
      // Package numbers run on from issue to issue, so no name repeats: issue 2, row 1 gives pkg-7
      // at version 1.1.0.
      rec.Columns = {"pkg-" + std::to_string(i * 3 + r), "1." + std::to_string(r) + ".0",
                     "<1.2.3 || >=2.0.0 <2.1.0", "GHSA-xxxx-yyyy-" + std::to_string(r)};
      t.Records.push_back(std::move(rec));
    }
    issue.CommentTable = std::move(t);
    s.Commenter.Issues.push_back(std::move(issue));
  }
  auto text = kit::base::EncodeJSON(s, true);
  std::ofstream(path, std::ios::binary) << *text << "\n";
  return 0;
}

// Load and Save get the same StateFile, so the input is also the output. A failure of either ends
// the run with 1 before any figures are printed.
int roundtrip(const char* path) {
  auto start = std::chrono::steady_clock::now();
  quillmark::State s;
  kit::base::Env& env = kit::base::Env::Default();
  kit::sdk::StateFile file{path, std::nullopt};
  if (auto err = kit::sdk::Load(env, file, s); !err.ok()) {
    std::fprintf(stderr, "load: %s\n", err.text().c_str());
    return 1;
  }
  if (auto err = kit::sdk::Save(env, file, s); !err.ok()) {
    std::fprintf(stderr, "save: %s\n", err.text().c_str());
    return 1;
  }
  // The clock is read before getrusage and printf, so the time covers only the load and the save.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The peak is that of the whole process since it started, which is why generating is a separate
  // command: its memory would otherwise count here.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld\n", secs, ru.ru_maxrss);  // seconds, peak KiB
  return 0;
}

}  // namespace

// The argument count is tested before argv[1] is read. Wrong usage exits with 2, apart from the 1
// of a failed round trip.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "roundtrip") == 0) return roundtrip(argv[2]);
  std::fprintf(stderr, "usage: state_bench generate FILE N | state_bench roundtrip FILE\n");
  return 2;
}
