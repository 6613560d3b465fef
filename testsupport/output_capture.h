// Test support: a temporary file to hand to writers as their output descriptor, and a redirection of
// standard output or standard error into such a file for one scope. Used by the logging and output tests.
// A TempFd owns its file and descriptor (closed when it goes; the descriptor is lent to writers). Each
// object belongs to one test, one thread at a time; a Redirect changes descriptor 1 or 2 for the whole
// process, so other threads' writes to it land in the file too while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "testsupport/process.h"

namespace kit::testsupport {

// An unnamed temporary file; contents() reads everything written to it so far.
class TempFd {
 public:
  TempFd() : file_(std::tmpfile()) {}
  ~TempFd() { std::fclose(file_); }
  TempFd(const TempFd&) = delete;
  TempFd& operator=(const TempFd&) = delete;

  int fd() const { return fileno(file_); }
  std::string contents() const { return readWhole(fd()); }

 private:
  std::FILE* file_;
};

// While alive, writes to `target` (1 or 2) land in a temporary file.
class Redirect {
 public:
  explicit Redirect(int target) : target_(target), saved_(dup(target)) { dup2(file_.fd(), target_); }
  ~Redirect() { restore(); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Ends the redirection and returns what was written meanwhile.
  std::string take() {
    restore();
    return file_.contents();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }
  TempFd file_;
  int target_;
  int saved_;
};

}  // namespace kit::testsupport
