// Test support: running a built program as a child process with its output captured, and the small file
// helpers that black-box tests of the programs need. Linked into every test program; never into the kit.
#pragma once

#include <string>
#include <vector>

namespace kit::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when a signal ended the program
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments, the test's environment plus `extraEnv` ("NAME=value"; a
// "NAME" alone removes the variable), standard input from /dev/null, and waits for it.
ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// A new empty directory under the system's temporary directory, removed with its contents by the
// TempDir's destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace kit::testing
