// Vextrel Capture's seams: the workflow and runner interfaces through which the driver reaches a
// workflow and the started tool, and CaptureOps, the replaceable operations for every outside effect
// with the flags they share. Used by the workflows, the driver and their tests; the program never
// replaces an operation. A workflow or runner is owned by whoever asked for it (std::unique_ptr); all of
// it is used on the main thread only, except what a runner's output threads do with the writers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vextrel-capture/state.h"
#include "base/error.h"
#include "log/log_writer.h"

namespace vextrel {

// Prepares the tool's environment and arguments from the run's state record (which it refers to and
// does not own). The driver calls ConnectEnv, then ConnectArgs, once each, on the main thread.
class WorkFlow {
 public:
  virtual ~WorkFlow() = default;
  virtual kit::base::Result<std::vector<std::string>> ConnectArgs() = 0;
  virtual kit::base::Error ConnectEnv() = 0;
  virtual std::string Name() const = 0;
};

// Why a tool run failed. `err` ok: the tool exited with status 0 and the run was not cancelled.
// Otherwise `exitCode` is set when the tool ran and ended unsuccessfully (its exit status, or -1 for an
// end by a signal) and left unset when it could not be started or when the tool exited 0 but a cancel
// signal came: `err` then says which, with the code kCancelled.
struct RunFailure {
  kit::base::Error err;
  std::optional<int> exitCode;
};

// A prepared tool: Run starts it, relays both output streams while it runs and returns once it has
// ended and its streams are drained.
class runner {
 public:
  virtual ~runner() = default;
  virtual RunFailure Run() = 0;
};

// The replaceable operations through which the driver and the workflows reach every outside effect, and
// the two flags the default operations share over one run. A default-constructed value holds the real
// operations (main uses it); a test builds its own and replaces members. The driver and the workflows are
// given it by reference and use it on the main thread only; currentWorkflow, cleanUpFunc and setCaching
// are handed the value they belong to, through which their defaults reach the other operations.
struct CaptureOps {
  CaptureOps();

  std::function<kit::base::Result<std::unique_ptr<WorkFlow>>(State& data, CaptureOps& ops)> currentWorkflow;
  std::function<std::unique_ptr<runner>(kit::log::LogWriter& outWriter, kit::log::LogWriter& errWriter,
                                        const std::string& name, const std::vector<std::string>& args)>
      newCommand;
  // CopyDir, which the default stops before its next entry once a cancel signal has come.
  std::function<kit::base::Error(const std::string& srcDir, const std::string& destDir)> copyDir;
  std::function<kit::base::Error(CaptureOps& ops)> cleanUpFunc;
  // A variable of this process; empty when unset.
  std::function<std::string(const std::string& key)> getEnv;
  std::function<kit::base::Error(const std::string& key)> unsetEnv;
  // Removes one file; one that is already gone counts as removed.
  std::function<kit::base::Error(const std::string& path)> remove;
  std::function<kit::base::Error(const std::string& key, const std::string& value)> setEnv;
  // A new directory with owner-only access under `dir` ($TMPDIR or /tmp when empty), named `prefix`
  // followed by a random part.
  std::function<kit::base::Result<std::string>(const std::string& dir, const std::string& prefix)> mkdirTemp;
  // The non-empty elements joined with "/" and cleaned lexically.
  std::function<std::string(const std::vector<std::string>& elems)> filepathJoin;
  // Creates `path` with mode `perm` and writes `data` to it; fails when anything, a link included,
  // already has that name.
  std::function<kit::base::Error(const std::string& path, std::string_view data, mode_t perm)> writeFile;
  std::function<kit::base::Error(State& data, const std::string& tmpDir, CaptureOps& ops)> setCaching;

  // True once the state names vextrel.idir.path (set while the arguments are built); read by the driver
  // after a successful run.
  bool idirPathSetByUser = false;
  // True while VEXTREL_CACHE_API_TOKEN_FILE holds a token file that this run wrote, so the clean-up never
  // removes a file that an inherited value names.
  bool tokenFileSetByRun = false;
};

// The variables handed to the tool.
inline constexpr char kConnectUserVar[] = "VEXTREL_CLI_CONNECT_USERNAME";
inline constexpr char kConnectPasswordVar[] = "VEXTREL_CLI_CONNECT_PASSWORD";
inline constexpr char kArchiveVar[] = "VEXTREL_CLI_CAPTURE_ZIP_ARCHIVE";
inline constexpr char kCacheURLVar[] = "VEXTREL_CACHE_URL";
inline constexpr char kCacheTokenFileVar[] = "VEXTREL_CACHE_API_TOKEN_FILE";
inline constexpr char kCacheKeyVar[] = "VEXTREL_CACHE_KEY";
inline constexpr char kKestrumClientVar[] = "VEXTREL_CLI_KESTRUM_CLIENT";
inline constexpr char kTestIDVar[] = "KESTRUM_TEST_ID";

}  // namespace vextrel
