// SPDX-License-Identifier: Apache-2.0
// On Windows the debugger output is OutputDebugStringA, written whatever the
// environment says; SECLABEL_DEBUG only gates the POSIX standard error.
#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "support/stderr_capture.h"

namespace seclabel::platform {
namespace {

using testing::ScopedEnv;
using testing::StderrCapture;

TEST(Win32DebugOutput, EveryMessageReachesTheDebugger) {
  const char* const settings[] = {"1", "", nullptr};
  for (const char* setting : settings) {
    ScopedEnv env("SECLABEL_DEBUG", setting);
    StderrCapture capture;
    writeDebugOutput("hello");
    writeDebugOutput(nullptr);
    EXPECT_EQ(capture.finish(), "hello\n") << (setting ? setting : "(unset)");
  }
}

}  // namespace
}  // namespace seclabel::platform
