// AdapterSDK: what New hands to a program's entry, with its one operation Run; RunContext, what an
// adapter function is handed beside its record; and runAdapterFunc, the one place where an adapter
// function is called. Used by the runtime (adapter.h) and each program's entry.
// Plain declarations; a RunContext lives for one call of the function, on the main thread.
#pragma once

#include <functional>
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

// An adapter function: the run of a program on its state record, giving the exit code. What a program
// hands its function beyond the context (its own waits, its client factory) the function holds itself,
// bound by the program's entry.
template <typename T>
using AdapterFunc = std::function<int(T&, const RunContext&)>;

template <typename T>
class AdapterSDK {
 public:
  virtual ~AdapterSDK() = default;
  // Calls `fn` once with the state record and the run's context, then saves the record and ends the
  // process with the function's result.
  [[noreturn]] virtual void Run(AdapterFunc<T> fn) = 0;
};

// The error for a missing adapter function.
base::Error errNotAFunction();

// Calls `fn` with `*arg` and `context` and gives its result and no error. The parameter and result types
// are fixed by the signature; a missing function is not called and gives code 1 and errNotAFunction().
template <typename T>
std::pair<int, base::Error> runAdapterFunc(const AdapterFunc<T>& fn, T* arg, const RunContext& context) {
  if (!fn) return {1, errNotAFunction()};
  return {fn(*arg, context), base::Error()};
}

}  // namespace kit::sdk
