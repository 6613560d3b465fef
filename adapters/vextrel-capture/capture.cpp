// The defaults of the replaceable operations: the operating system's services and the real steps.
#include "adapters/vextrel-capture/capture.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapters/vextrel-capture/command.h"
#include "adapters/vextrel-capture/driver.h"
#include "adapters/vextrel-capture/workflow.h"
#include "base/os.h"
#include "sdk/copy.h"
#include "sdk/signals.h"

namespace vextrel {
namespace {

std::string getEnvDefault(const std::string& key) {
  const char* v = std::getenv(key.c_str());
  return v ? v : "";
}

kit::base::Error setEnvDefault(const std::string& key, const std::string& value) {
  if (::setenv(key.c_str(), value.c_str(), 1) != 0) return kit::base::os::error("setenv", key, errno);
  return {};
}

kit::base::Error unsetEnvDefault(const std::string& key) {
  if (::unsetenv(key.c_str()) != 0) return kit::base::os::error("unsetenv", key, errno);
  return {};
}

kit::base::Error removeDefault(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return kit::base::os::error("remove", path, errno);
  return {};  // a file already gone counts as removed (the tool may remove its token file itself)
}

kit::base::Result<std::string> mkdirTempDefault(const std::string& dir, const std::string& prefix) {
  std::string parent = dir;
  if (parent.empty()) {
    const char* t = std::getenv("TMPDIR");
    parent = t && *t ? t : "/tmp";
  }
  std::string tmpl = kit::sdk::JoinPath({parent, prefix + "XXXXXX"});
  if (::mkdtemp(tmpl.data()) == nullptr) {  // mode 0700
    return kit::base::os::error("mkdirtemp", kit::sdk::JoinPath({parent, prefix + "*"}), errno);
  }
  return tmpl;
}

kit::base::Error writeFileDefault(const std::string& path, std::string_view data, mode_t perm) {
  // Only a new file: never one that is there already, nor through a link put in its place.
  auto fd = kit::base::os::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (!fd.ok()) return fd.error();
  kit::base::Error err = kit::base::os::writeAll(fd->get(), data, path);
  if (kit::base::Error closeErr = fd->close(path); !closeErr.ok() && err.ok()) err = closeErr;
  return err;
}

// CopyDir that stops before its next entry once a cancel signal has come.
kit::base::Error copyDirDefault(const std::string& src, const std::string& dst) {
  kit::sdk::CopyOps ops;
  ops.filepathWalk = [walk = ops.filepathWalk](const std::string& root, const kit::sdk::WalkFunc& fn) {
    return walk(root, [&fn](const std::string& path, const struct ::stat* info, const kit::base::Error& err) {
      if (int sig = kit::sdk::CancelledBy())
        return kit::base::Errorf(kit::base::ErrorCode::kCancelled, "cancelled by signal: {}",
                                 ::strsignal(sig));
      return fn(path, info, err);
    });
  };
  return kit::sdk::CopyDir(src, dst, ops);
}

}  // namespace

CaptureOps::CaptureOps()
    : currentWorkflow(getCurrentWorkflow),
      newCommand(makeNewCommand),
      copyDir(copyDirDefault),
      cleanUpFunc(cleanUp),
      getEnv(getEnvDefault),
      unsetEnv(unsetEnvDefault),
      remove(removeDefault),
      setEnv(setEnvDefault),
      mkdirTemp(mkdirTempDefault),
      filepathJoin(kit::sdk::JoinPath),
      writeFile(writeFileDefault),
      setCaching(setCachingEnvVar) {}

}  // namespace vextrel
