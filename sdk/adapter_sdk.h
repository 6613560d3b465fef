// AdapterSDK: what New hands to a program's entry, with its one operation Run; runAdapterFunc, the one
// place where an adapter function is called; and the process-wide slot where a test installs a stand-in
// for the runtime (testsupport's MockAdapterSDK is one), which New hands out in place of the real
// adapter. The runtime knows the stand-in only through MockAdapterFor; the test double itself lives in
// testsupport/. Used by the runtime (adapter.h) and the test harness.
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

// What the process-wide mock slot holds: a stand-in for the runtime of some record type.
class MockAdapterBase {
 public:
  virtual ~MockAdapterBase() = default;
};

// A stand-in for the runtime of the state record type T. New hands it the record and gives out what it
// gives back, running none of its own steps.
template <typename T>
class MockAdapterFor : public MockAdapterBase {
 public:
  // Copies the prepared state into `*val` and gives the AdapterSDK that New hands out; none (after
  // logging why) when there is no record.
  virtual AdapterSDK<T>* load(T* val) = 0;
};

// The installed mock adapter, empty unless a test installed one; New consults it first.
std::shared_ptr<MockAdapterBase>& defaultMockAdapter();

}  // namespace kit::sdk
