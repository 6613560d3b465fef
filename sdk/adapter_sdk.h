// AdapterSDK: what New hands to a program's entry, with its one operation Run; RunContext, what an
// adapter function is handed beside its record; runAdapterFunc, the one place where an adapter function
// is called; and the process-wide slot where a test installs a stand-in for the runtime (testsupport's
// MockAdapterSDK is one), which New hands out in place of the real adapter. The runtime knows the
// stand-in only through MockAdapterFor; the test double itself lives in testsupport/. Used by the runtime
// (adapter.h) and the test harness.
// The slot shares the installed mock with the test that made it and is a plain global without a lock:
// set up before threads start, then read-only (tests install and remove mocks on their main thread).
#pragma once

#include <memory>
#include <utility>

#include "base/env.h"
#include "base/error.h"

namespace kit::sdk {

// What an adapter function is handed beside its record for its one call: the outside world it reaches
// everything through and what the command line asks of the run. Made by Run for that call (the Env stays
// the program's); the function reads it and keeps nothing of it.
struct RunContext {
  // The Env the program gave New.
  base::Env& env;
  // -dry-run, for a program that offers it (RuntimeOptions::offersDryRun): the function says what it
  // would do and does none of it. The record is saved all the same, so the function leaves it as loaded.
  bool dryRun = false;
};

// An adapter function: the run of a program on its state record, giving the exit code.
template <typename T>
using AdapterFunc = int (*)(T&, const RunContext&);

template <typename T>
class AdapterSDK {
 public:
  virtual ~AdapterSDK() = default;
  // Calls `fn` once with the state record and the run's context. The real adapter then saves the record
  // and ends the process with the function's result; the mock records both and returns.
  virtual void Run(AdapterFunc<T> fn) = 0;
};

// The error for a missing adapter function.
base::Error errNotAFunction();

// Calls `fn` with `*arg` and `context` and gives its result and no error. The parameter and result types
// are fixed by the signature; a missing function is not called and gives code 1 and errNotAFunction().
template <typename T>
std::pair<int, base::Error> runAdapterFunc(AdapterFunc<T> fn, T* arg, const RunContext& context) {
  if (fn == nullptr) return {1, errNotAFunction()};
  return {fn(*arg, context), base::Error()};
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
  // Copies the prepared state into `*val` and gives the AdapterSDK that New hands out, which hands the
  // adapter function `env` (New's); none (after logging why) when there is no record.
  virtual AdapterSDK<T>* load(T* val, base::Env& env) = 0;
};

// The installed mock adapter, empty unless a test installed one; New consults it first.
std::shared_ptr<MockAdapterBase>& defaultMockAdapter();

}  // namespace kit::sdk
