// The wording of system errors, owned descriptors, and whole reads and writes.
#include "base/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace kit::base::os {
namespace {

// Runs the helpers against real pipes, paths that do not exist and descriptors that are closed or
// negative, and compares the exact error texts. isOpen asks the kernel whether a number is in use,
// which shows that ownership really ended and not just that the object forgot it.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(OsError, OneWording) {
  // The wanted texts are those of glibc in English with the first letter lowered.
  static const struct {
    const char* op;
    const char* what;
    int err;
    const char* want;
  } kCases[] = {
      {"open", "/x/state.json", ENOENT, "open /x/state.json: no such file or directory"},
      {"write", "fd 7", ENOSPC, "write fd 7: no space left on device"},
      {"start", "/bin/tool", EACCES, "start /bin/tool: permission denied"},
      {"read", "/x", EISDIR, "read /x: is a directory"},
  };
  for (const auto& c : kCases) EXPECT_EQ(error(c.op, c.what, c.err).text(), c.want) << c.want;
}

TEST(OsError, CodeFromErrno) {
  static const struct {
    int err;
    ErrorCode want;
  } kCases[] = {
      {ENOENT, ErrorCode::kNotFound},  {EACCES, ErrorCode::kPermission}, {EPERM, ErrorCode::kPermission},
      {EROFS, ErrorCode::kPermission}, {ENOSPC, ErrorCode::kIO},         {EISDIR, ErrorCode::kIO},
  };
  for (const auto& c : kCases) EXPECT_EQ(error("open", "/x", c.err).code(), c.want) << reason(c.err);
  // A real failed open must carry the same code as the table above gives for ENOENT.
  auto missing = open("/no/such/dir/file", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
}

TEST(FileDesc, ClosesWhatItOwnsOnce) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    FileDesc a(p[0]);
    FileDesc b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), p[0]);
    FileDesc c(p[1]);
    c = std::move(b);  // closes p[1], takes p[0]
    EXPECT_FALSE(isOpen(p[1]));
    EXPECT_TRUE(isOpen(p[0]));
    EXPECT_TRUE(c.close("the pipe").ok());
    EXPECT_FALSE(isOpen(p[0]));
    EXPECT_TRUE(c.close("the pipe").ok()) << "nothing is held after close";
  }
  // p[0] is closed by now, so closing its number again makes the system report EBADF.
  EXPECT_EQ(FileDesc(p[0]).close("fd").text(), "close fd: bad file descriptor");
  // p[1] is closed too; release keeps the destructor from closing that number again.
  FileDesc kept(p[1]);
  EXPECT_EQ(kept.release(), p[1]);
}

// A buffer larger than the pipe holds is written whole, as the reader empties the pipe.
TEST(WholeBuffers, WrittenAndReadWhole) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  FileDesc in(p[0]), out(p[1]);
  // 1 MiB is well over the usual 64 KiB of a Linux pipe, so writeAll has to wait for the reader.
  std::string sent(1 << 20, 'x');
  // Marks at uneven steps, "a" at 0, "l" at 4093, "w" at 8186, make a lost or swapped piece show
  // up in the comparison.
  for (std::size_t i = 0; i < sent.size(); i += 4093) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  Error readErr;
  // Reading needs its own thread, as writeAll would otherwise block for good once the pipe is
  // full.
  std::thread reader([&] { readErr = readAll(in.get(), received, "the pipe"); });
  EXPECT_TRUE(writeAll(out.get(), sent, "the pipe").ok());
  // Closing the write end gives readAll its end of stream; without it, join would never return.
  // `received` and `readErr` may be looked at only after the join.
  out.reset();
  reader.join();
  EXPECT_TRUE(readErr.ok());
  EXPECT_TRUE(received == sent);

  EXPECT_EQ(writeAll(-1, "x", "nowhere").text(), "write nowhere: bad file descriptor");
  // A failed pwrite is worded as "write" too, since both functions report through writeLoop.
  EXPECT_EQ(writeAllAt(-1, "x", 3, "nowhere").text(), "write nowhere: bad file descriptor");
  EXPECT_EQ(readAll(-1, received, "nowhere").text(), "read nowhere: bad file descriptor");
  EXPECT_EQ(open("/nonexistent/dir/file", O_RDONLY).error().text(),
            "open /nonexistent/dir/file: no such file or directory");
}

}  // namespace
}  // namespace kit::base::os
