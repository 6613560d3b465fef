// MockAdapterSDK: the in-process test double of the adapter runtime, linked into test programs only.
// Installed in the runtime's process-wide slot (sdk::defaultMockAdapter), it is what New returns: it hands
// prepared state to the entry code, runs the adapter function, and records the state and exit code
// instead of writing a file and ending the process.
// Ownership: the mock is shared by the test and the slot; userData and savedData point at the record the
// entry code gave New, which stays the entry code's; GetLogger's pointer holds while the mock lives.
// Threads: one thread at a time, and installing or removing a mock swaps the default logger, so it
// happens only while no other thread logs.
#pragma once

#include <memory>
#include <utility>

#include "base/record.h"
#include "log/log.h"
#include "sdk/adapter_sdk.h"
#include "sdk/model.h"
#include "testsupport/mock_logger.h"

namespace kit::testsupport {

template <typename T>
class MockAdapterSDK final : public sdk::AdapterSDK<T>, public sdk::MockAdapterFor<T> {
 public:
  // Copies loadData into `*val`, remembers `val` as userData and `env` for the run, and gives the mock;
  // with no record, logs "the load data should be a pointer value" and gives none. Called by New.
  sdk::AdapterSDK<T>* load(T* val, base::Env& env) override {
    if (val == nullptr) {
      log::Error("the load data should be a pointer value");
      return nullptr;
    }
    *val = loadData;
    userData = val;
    runEnv = &env;
    return this;
  }

  // Calls `fn` with the record given to New and a context of New's Env and `dryRun`, logs a shape error,
  // records the record and the result.
  void Run(sdk::AdapterFunc<T> fn) override {
    auto [code, err] = sdk::runAdapterFunc(fn, userData, sdk::RunContext{*runEnv, dryRun});
    if (!err.ok()) log::Error(err);
    savedData = userData;
    exitCode = code;
  }

  T* GetSavedData() const { return savedData; }
  int GetExitCode() const { return exitCode; }
  // A fresh model (name and type empty) walked over T, and the walk's error.
  std::pair<sdk::AdapterModel, base::Error> GetModel() const {
    sdk::AdapterModel m = sdk::NewAdapterModel();
    base::Error err = sdk::parseStructTagsFromState(m, base::typeOf<T>());
    return {std::move(m), err};
  }
  MockLogger* GetLogger() const { return mockLogger.get(); }

  T loadData{};                            // the prepared state
  T* savedData = nullptr;                  // the record as the function left it (set by Run)
  T* userData = nullptr;                   // the record given to New
  std::shared_ptr<MockLogger> mockLogger;  // captures the default logger while installed
  bool dryRun = false;                     // handed to the function as RunContext::dryRun
  int exitCode = 0;                        // the function's result (set by Run)
  base::Env* runEnv = nullptr;             // New's Env, handed to the function (set by load)
};

// A mock holding `loadData` and a fresh MockLogger.
template <typename T>
std::shared_ptr<MockAdapterSDK<T>> NewMockAdapterSDK(T loadData) {
  auto m = std::make_shared<MockAdapterSDK<T>>();
  m->loadData = std::move(loadData);
  m->mockLogger = std::make_shared<MockLogger>();
  return m;
}

// Puts `mock` in sdk::defaultMockAdapter, and its logger (when it has one) in place of the default
// logger, until UninstallMockAdapter. Installing over an installed mock replaces it.
void installMockAdapter(std::shared_ptr<sdk::MockAdapterBase> mock, MockLogger* logger);
template <typename T>
void InstallMockAdapter(std::shared_ptr<MockAdapterSDK<T>> mock) {
  MockLogger* logger = mock->mockLogger.get();
  installMockAdapter(std::move(mock), logger);
}
// Empties the slot and gives the default logger back. Nothing happens when no mock is installed.
void UninstallMockAdapter();

}  // namespace kit::testsupport
