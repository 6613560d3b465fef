// Logging benchmark: lines per second through the console writer, in console and in JSON form, from one
// thread and from two. Run with standard output sent to /dev/null; figures go to standard error.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/log_writer.h"

namespace {

double linesPerSecond(int threads, int perThread) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([perThread, t] {
      auto entry = kit::log::Default().WithField("external_parsed", true);
      for (int i = 0; i < perThread; ++i) {
        entry.Infof("relayed line {} from thread {}: compiling src/module_{}.c", i, t, i % 97);
      }
    });
  }
  for (auto& w : workers) w.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return threads * perThread / secs;
}

}  // namespace

int main() {
  const int n = 1'000'000;
  for (bool json : {false, true}) {
    kit::log::Init("Bench", {kit::log::NewConsoleWriter(kit::log::Level::Info, json)});
    double one = linesPerSecond(1, n);
    double two = linesPerSecond(2, n / 2);
    std::fprintf(stderr, "%s lines: %.0f per second on 1 thread, %.0f per second on 2 threads\n",
                 json ? "JSON" : "console", one, two);
  }
  // One 50 MB line written in 512-byte pieces: the writer must not scan the whole buffer again each time.
  std::size_t lines = 0;
  auto writer = kit::log::NewLoggerWriter([&](std::string) { ++lines; });
  std::string piece(512, 'x');
  auto start = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < (50u << 20); n += piece.size()) writer->Write(piece);
  writer->Write("\n");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "a 50 MB line in 512-byte pieces: %.3f s (%zu line)\n", secs, lines);
  return 0;
}
