// Logging benchmark: lines per second through the console writer, in console and in JSON form, from one
// thread and from two, one log call per line and in batches (LogEntries, as the relay of vextrel-capture
// writes the lines of one read). Run with standard output sent to /dev/null; figures go to standard
// error.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/log_writer.h"

namespace {

constexpr int kBatch = 800;  // about the lines of a 64 KiB read of 80-byte lines

// One thread's lines: one log call each, or made into entries and written kBatch at a time.
void logLines(int perThread, int t, bool batched) {
  auto entry = kit::log::Default().WithField("external_parsed", true);
  if (!batched) {
    for (int i = 0; i < perThread; ++i) {
      entry.Infof("relayed line {} from thread {}: compiling src/module_{}.c", i, t, i % 97);
    }
    return;
  }
  std::vector<kit::log::Entry> batch;
  for (int i = 0; i < perThread;) {
    for (; i < perThread && batch.size() < kBatch; ++i) {
      kit::log::Entry e = entry;
      e.message = fmt::format("relayed line {} from thread {}: compiling src/module_{}.c", i, t, i % 97);
      batch.push_back(std::move(e));
    }
    kit::log::LogEntries(batch);
    batch.clear();
  }
}

// Lines per second on each thread.
double perThreadRate(int threads, int perThread, bool batched) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(logLines, perThread, t, batched);
  for (auto& w : workers) w.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return perThread / secs;
}

}  // namespace

int main() {
  const int n = 1'000'000;
  for (bool json : {false, true}) {
    kit::log::Init("Bench",
                   {kit::log::NewConsoleWriter(kit::log::Level::kInfo, json, kit::base::Env::Default())});
    for (bool batched : {false, true}) {
      double one = perThreadRate(1, n, batched);
      double two = perThreadRate(2, n / 2, batched);
      std::fprintf(stderr,
                   "%s lines, %s: %.0f per second on 1 thread, %.0f per second per thread on 2 threads%s\n",
                   json ? "JSON" : "console", batched ? "batched" : "one call each", one, two,
                   batched ? " (target >= 1000000 per thread)" : "");
    }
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
