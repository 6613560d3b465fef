// The defaults of the replaceable operations (the operating system's services) and the flags.
#include "adapters/vextrel-capture/capture.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "adapters/vextrel-capture/command.h"
#include "adapters/vextrel-capture/driver.h"
#include "adapters/vextrel-capture/workflow.h"
#include "base/os.h"
#include "sdk/copy.h"

namespace vextrel {
namespace {

std::string getEnvDefault(const std::string& key) {
  const char* v = std::getenv(key.c_str());
  return v ? v : "";
}

kit::Error setEnvDefault(const std::string& key, const std::string& value) {
  if (::setenv(key.c_str(), value.c_str(), 1) != 0) return kit::os::error("setenv", key, errno);
  return {};
}

kit::Error unsetEnvDefault(const std::string& key) {
  if (::unsetenv(key.c_str()) != 0) return kit::os::error("unsetenv", key, errno);
  return {};
}

kit::Error removeDefault(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return kit::os::error("remove", path, errno);
  return {};
}

kit::Result<std::string> mkdirTempDefault(const std::string& dir, const std::string& prefix) {
  std::string parent = dir;
  if (parent.empty()) {
    const char* t = std::getenv("TMPDIR");
    parent = t && *t ? t : "/tmp";
  }
  std::string tmpl = kit::sdk::JoinPath({parent, prefix + "XXXXXX"});
  if (::mkdtemp(tmpl.data()) == nullptr) {  // mode 0700
    return kit::os::error("mkdirtemp", kit::sdk::JoinPath({parent, prefix + "*"}), errno);
  }
  return tmpl;
}

kit::Error writeFileDefault(const std::string& path, std::string_view data, mode_t perm) {
  auto fd = kit::os::open(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!fd) return fd.error();
  kit::Error err = kit::os::writeAll(fd->get(), data, path);
  if (kit::Error closeErr = fd->close(path); closeErr && !err) err = closeErr;
  return err;
}

}  // namespace

std::function<kit::Result<std::unique_ptr<WorkFlow>>(State&)> currentWorkflow = getCurrentWorkflow;
std::function<std::unique_ptr<runner>(kit::log::LogWriter&, kit::log::LogWriter&, const std::string&,
                                      const std::vector<std::string>&)>
    newCommand = makeNewCommand;
std::function<kit::Error(const std::string&, const std::string&)> copyDir = kit::sdk::CopyDir;
std::function<kit::Error()> cleanUpFunc = cleanUp;
std::function<std::string(const std::string&)> getEnv = getEnvDefault;
std::function<kit::Error(const std::string&)> unsetEnv = unsetEnvDefault;
std::function<kit::Error(const std::string&)> remove = removeDefault;
std::function<kit::Error(const std::string&, const std::string&)> setEnv = setEnvDefault;
std::function<kit::Result<std::string>(const std::string&, const std::string&)> mkdirTemp = mkdirTempDefault;
std::function<std::string(const std::vector<std::string>&)> filepathJoin = kit::sdk::JoinPath;
std::function<kit::Error(const std::string&, std::string_view, mode_t)> writeFile = writeFileDefault;
std::function<kit::Error(State&, const std::string&)> setCaching = setCachingEnvVar;

bool idirPathSetByUser = false;
bool tokenFileSetByRun = false;

}  // namespace vextrel
