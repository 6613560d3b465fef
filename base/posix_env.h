// PosixEnv: the real Env, the operating system's services. Its operations are defined by concept in
// posix_env.cpp (environment, temporary directories, small file operations, signals, clock, outputs,
// exit), posix_files.cpp (whole-file reads and replacements, walks, directories, copies), posix_entries.cpp
// (entries made relative to a directory held open) and posix_process.cpp
// (starting a program and what keeps anything it starts from outliving the run). Only Env::Default()
// makes one; nothing else includes this header. Threads: as Env says of the real one.
#pragma once

#include "base/env.h"

namespace kit::base {

class PosixEnv final : public Env {
 public:
  Result<struct ::stat> stat(const std::string& path) override;
  Result<os::FileDesc> open(const std::string& path) override;
  Result<std::int64_t> osCopyFile(int dst, int src) override;
  Error readFile(const std::string& path, const FileReader& read, FileIdentity* identity) override;
  Error replaceFile(const std::string& path, const FileContent& content,
                    const FileIdentity* expected) override;
  Error checkWritable(const std::string& path, const FileIdentity* read) override;
  Error writeFile(const std::string& path, std::string_view data, mode_t perm) override;
  Error remove(const std::string& path) override;
  Result<std::string> readLink(const std::string& path) override;
  Result<os::FileDesc> openDir(const std::string& path) override;
  Result<NewDir> makeDirAt(int dir, const std::string& name, mode_t perm, const std::string& path) override;
  Result<os::FileDesc> createFileAt(int dir, const std::string& name, mode_t perm,
                                    const std::string& path) override;
  Error makeLinkAt(int dir, const std::string& name, const std::string& target,
                   const std::string& path) override;
  Error setMode(int fd, mode_t perm, const std::string& path) override;
  Error filepathWalk(const std::string& root, const WalkFunc& fn) override;
  Error mkdirAll(const std::string& path, mode_t perm) override;
  Result<std::string> mkdirTemp(const std::string& dir, const std::string& prefix) override;
  std::string getEnv(const std::string& key) override;
  Error setEnv(const std::string& key, const std::string& value) override;
  Error unsetEnv(const std::string& key) override;
  Result<std::unique_ptr<Process>> startProcess(const std::string& name, const std::vector<std::string>& args,
                                                const StartOptions& options) override;
  [[noreturn]] void exit(int code) override;
  Error watchCancelSignals() override;
  void stopWatchingCancelSignals() override;
  bool watchingCancelSignals() override;
  int cancelSignalFd() override;
  int takeCancelSignal() override;
  int cancelledBy() override;
  std::chrono::steady_clock::time_point now() override;
  Writer& standardOutput() override;
  Writer& standardError() override;
};

}  // namespace kit::base
