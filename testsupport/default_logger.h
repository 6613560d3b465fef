// KeepDefaultLogger: puts the process's default logger back at the end of a scope. log::Init and
// log::replaceDefault change the default logger for the whole process, and every test file of a library
// shares one test program: a test that calls them keeps the default first, so that the tests after it find
// the logger they started with (and none writes to a descriptor a finished test has closed). Part of
// kit_testsupport_log, linked into test programs only. Made and destroyed on the test's thread while no
// other thread logs.
#pragma once

#include "log/log.h"

namespace kit::testsupport {

class KeepDefaultLogger {
 public:
  KeepDefaultLogger() : saved_(log::Default()) {}
  ~KeepDefaultLogger() { log::replaceDefault(saved_); }
  KeepDefaultLogger(const KeepDefaultLogger&) = delete;
  KeepDefaultLogger& operator=(const KeepDefaultLogger&) = delete;

 private:
  log::Entry saved_;
};

}  // namespace kit::testsupport
