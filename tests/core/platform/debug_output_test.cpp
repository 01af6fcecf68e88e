// SPDX-License-Identifier: Apache-2.0
// The debugger output on every platform: while SECLABEL_DEBUG is set, each
// message arrives as one line, and a null message writes nothing. What the
// setting changes is the platforms' own (debug_output_posix_test.cpp,
// debug_output_win32_test.cpp).
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include "support/stderr_capture.h"

namespace seclabel::platform {
namespace {

using testing::ScopedEnv;
using testing::StderrCapture;

TEST(DebugOutput, EachMessageIsOneLine) {
  struct Row {
    const char* messages[3];  // up to three, the rest null
    const char* expected;
    const char* reason;
  };
  const Row rows[] = {
      {{"hello", nullptr, nullptr}, "hello\n", "one message"},
      {{"one", "two", nullptr}, "one\ntwo\n", "two messages, in order"},
      {{nullptr, nullptr, nullptr}, "", "a null message writes nothing"},
  };
  const ScopedEnv enabled("SECLABEL_DEBUG", "1");
  for (const Row& row : rows) {
    StderrCapture capture;
    for (const char* message : row.messages) {
      if (message != nullptr) writeDebugOutput(message);
    }
    writeDebugOutput(nullptr);
    EXPECT_EQ(capture.finish(), row.expected) << row.reason;
  }
}

}  // namespace
}  // namespace seclabel::platform
