// Whole writes to shared outputs.
#include "base/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/output_capture.h"

namespace kit::base::os {
namespace {

using kit::testsupport::TempFd;

TEST(WriteOutput, PartsInOrder) {
  TempFd out;
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back(i % 3 ? std::to_string(i) + "," : "");  // empty parts too
  texts.push_back(std::string(1 << 20, 'x'));
  std::vector<std::string_view> parts(texts.begin(), texts.end());
  EXPECT_TRUE(writeOutput(out.fd(), parts).ok());
  std::string want;
  for (const std::string& t : texts) want += t;
  EXPECT_TRUE(out.contents() == want);
  EXPECT_EQ(writeOutput(-1, parts).text(), "write fd -1: bad file descriptor");
}

// Where the writes to a pipe end: whole lines of at most PIPE_BUF bytes, a longer line alone.
TEST(WriteOutput, WritesToAPipeHoldWholeLines) {
  const std::string line(100, 'a'), lines = [&] {
    std::string all;
    for (int i = 0; i < 100; ++i) all += line + "\n";  // 10,100 bytes
    return all;
  }();
  const std::string longLine = std::string(5000, 'b') + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    detail::PartPlace from;
    bool midLine;
    std::size_t want;
  } cases[] = {
      {"all that fits", {"ab\ncd"}, {0, 0}, false, 5},
      {"the lines within PIPE_BUF", {lines}, {0, 0}, false, 40 * 101},
      {"from a place in the text", {lines}, {0, 101}, false, 40 * 101},
      {"a long line alone", {longLine + "c\n"}, {0, 0}, false, 5001},
      {"a long line without its end", {std::string(5000, 'b')}, {0, 0}, false, 5000},
      {"the rest of a line alone", {"tail\nnext\n"}, {0, 0}, true, 5},
      {"across parts", {std::string(4000, 'x'), "\n", std::string(200, 'y') + "\n"}, {0, 0}, false, 4001},
      {"a long line across parts",
       {std::string(3000, 'x'), std::string(3000, 'y'), "\nz\n"},
       {0, 0},
       false,
       6001},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> parts(c.parts.begin(), c.parts.end());
    EXPECT_EQ(detail::pipeWriteLength(parts, c.from, c.midLine), c.want) << c.name;
  }
}

// A pipe whose write end sits at a descriptor no other test uses (a given-up output stays given up).
struct HighPipe {
  int read = -1, write = -1;
  explicit HighPipe(int at, bool nonBlocking) {
    int p[2];
    if (::pipe(p) != 0) return;
    read = p[0];
    write = ::fcntl(p[1], F_DUPFD_CLOEXEC, at);
    ::close(p[1]);
    if (nonBlocking) ::fcntl(write, F_SETFL, ::fcntl(write, F_GETFL) | O_NONBLOCK);
  }
  ~HighPipe() {
    ::close(read);
    ::close(write);
  }
};

// An output that another process left non-blocking is waited for when full: nothing is dropped.
TEST(WriteOutput, AFullNonBlockingOutputIsWaitedFor) {
  HighPipe p(200, true);
  ASSERT_GE(p.write, 200);
  const std::string big(4 << 20, 'n');  // far more than the pipe holds
  const std::string_view parts[] = {big, "\n"};
  std::future<std::string> got = std::async(std::launch::async, [&] {
    std::string all;
    char buf[65536];
    while (all.size() < 2 * big.size() + 1) {
      ssize_t n = ::read(p.read, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  });
  EXPECT_TRUE(writeOutput(p.write, big).ok());
  EXPECT_TRUE(writeOutput(p.write, parts).ok());
  EXPECT_TRUE(got.get() == big + big + "\n");
}

void noEffect(int) {}

// A write that waits on an output that takes nothing shows as stalled; a given-up output fails every
// later write at once, and a write that waits on it stops when a signal interrupts the wait.
TEST(WriteOutput, AGivenUpOutputStopsWaitingWriters) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = noEffect;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old), 0);
  for (bool nonBlocking : {false, true}) {
    HighPipe p(nonBlocking ? 202 : 201, nonBlocking);
    ASSERT_GE(p.write, 201);
    const std::string big(4 << 20, 'g');
    std::promise<pthread_t> self;
    std::future<Error> blocked = std::async(std::launch::async, [&] {
      self.set_value(::pthread_self());
      return writeOutput(p.write, big);  // nobody reads: it waits
    });
    pthread_t writer = self.get_future().get();
    // A write that moves nothing shows as stalled once it has waited long enough.
    while (!OutputStalled(p.write, std::chrono::milliseconds(50))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(OutputStalled(p.write, std::chrono::hours(1))) << nonBlocking;
    GiveUpOutput(p.write);
    while (blocked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      ::pthread_kill(writer, SIGUSR2);
    }
    const std::string want = fmt::format("write fd {}: the output is not being read", p.write);
    EXPECT_EQ(blocked.get().text(), want) << nonBlocking;
    EXPECT_EQ(writeOutput(p.write, "later").text(), want) << nonBlocking;
    EXPECT_TRUE(OutputGivenUp(p.write));
    EXPECT_FALSE(OutputStalled(p.write, std::chrono::milliseconds(0))) << "no write is under way";
  }
  ::sigaction(SIGUSR2, &old, nullptr);
}

}  // namespace
}  // namespace kit::base::os
