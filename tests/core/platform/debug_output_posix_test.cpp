// SPDX-License-Identifier: Apache-2.0
// Standard error, only while SECLABEL_DEBUG is set and not empty.
#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "support/stderr_capture.h"

namespace seclabel::platform {
namespace {

using testing::ScopedEnv;
using testing::StderrCapture;

TEST(PosixDebugOutput, WrittenOnlyWhileEnabled) {
  struct Row {
    const char* setting;
    const char* expected;
  };
  // The enabled row also fixes the line end: "hello" comes out with a newline added.
  const Row rows[] = {{"1", "hello\n"}, {"", ""}, {nullptr, ""}};
  for (const Row& row : rows) {
    ScopedEnv env("SECLABEL_DEBUG", row.setting);
    StderrCapture capture;
    writeDebugOutput("hello");
    // A null message must add nothing, not even an empty line, so the expected text stays the same
    // while output is enabled.
    writeDebugOutput(nullptr);
    EXPECT_EQ(capture.finish(), row.expected) << (row.setting ? row.setting : "(unset)");
  }
}

}  // namespace
}  // namespace seclabel::platform
