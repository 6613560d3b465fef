// AdapterSDK: what New hands to a program's entry, with its one operation Run; runAdapterFunc, the one
// place where an adapter function is called; and the process-wide slot where tests install a mock
// adapter. Used by the runtime (adapter.h) and the test harness (mock_adapter.h).
// The slot shares the installed mock with the test that made it and is a plain global without a lock:
// set up before threads start, then read-only (tests install and remove mocks on their main thread).
#pragma once

#include <memory>
#include <utility>

#include "base/error.h"

namespace kit::sdk {

template <typename T>
class AdapterSDK {
 public:
  virtual ~AdapterSDK() = default;
  // Calls `fn` once with the state record. The real adapter then saves the record and ends the process
  // with the function's result; the mock records both and returns.
  virtual void Run(int (*fn)(T&)) = 0;
};

// The error for a missing adapter function.
base::Error errNotAFunction();

// Calls `fn` with `*arg` and gives its result and no error. The parameter and result types are fixed by
// the signature; a missing function is not called and gives code 1 and errNotAFunction().
template <typename T>
std::pair<int, base::Error> runAdapterFunc(int (*fn)(T&), T* arg) {
  if (fn == nullptr) return {1, errNotAFunction()};
  return {fn(*arg), base::Error()};
}

// What the process-wide mock slot holds (a MockAdapterSDK of some record type).
class mockAdapterBase {
 public:
  virtual ~mockAdapterBase() = default;
};

// The installed mock adapter, empty unless a test installed one; New consults it first.
std::shared_ptr<mockAdapterBase>& defaultMockAdapter();

}  // namespace kit::sdk
