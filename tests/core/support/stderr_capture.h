// SPDX-License-Identifier: Apache-2.0
// Captures what is written to file descriptor 2 while it lives.
#ifndef SECLABEL_TESTS_CORE_SUPPORT_STDERR_CAPTURE_H_
#define SECLABEL_TESTS_CORE_SUPPORT_STDERR_CAPTURE_H_

#include <string>

#include "test_platform.h"

namespace seclabel::testing {

// On Windows the library's diagnostics go to the debugger output, and that is
// what is captured there, each message followed by a line break.
using StderrCapture = test_platform::DiagnosticCapture;

// Sets an environment variable for the lifetime of the object, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_SUPPORT_STDERR_CAPTURE_H_
