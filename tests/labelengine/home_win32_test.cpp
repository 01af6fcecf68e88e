// SPDX-License-Identifier: Apache-2.0
// The Windows side of the engine home: the local application data folder,
// from LOCALAPPDATA or from the shell, and the debugger output.
#include <windows.h>
// These need the types windows.h declares.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "platform.h"
#include "test_support.h"

namespace {

using labelengine_test::ScopedVariable;

// Checks which folder the engine uses for per-user data on Windows and what its debug output
// sends. ShellLocalAppData asks the shell for the folder and gives an empty string on failure; its
// result is the base of the expected paths when LOCALAPPDATA is empty or absent. Changes to the
// environment go through ScopedVariable, which undoes them at the end of its scope.
std::string ShellLocalAppData() {
  char folder[MAX_PATH] = {};
  return SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK
             ? folder
             : "";
}

TEST(HomeWin32, UserDataHomeIsTheLocalApplicationDataFolder) {
  const std::string shell = ShellLocalAppData();
  // An empty folder would turn the last two expected paths into a bare "\seclabel".
  ASSERT_FALSE(shell.empty());
  struct {
    const char* localAppData;
    std::string expected;
    const char* reason;
  } const cases[] = {
      {"D:\\Users\\alice\\AppData\\Local", "D:\\Users\\alice\\AppData\\Local\\seclabel",
       "LOCALAPPDATA"},
      {"D:\\Users\\alice\\AppData\\Local\\", "D:\\Users\\alice\\AppData\\Local\\seclabel",
       "with a closing separator"},
      {"", shell + "\\seclabel", "an empty one: the shell's folder"},
      {nullptr, shell + "\\seclabel", "none: the shell's folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const ScopedVariable appData("LOCALAPPDATA", c.localAppData);
    std::string found;
    ASSERT_TRUE(labelengine::platform::UserDataHome(&found));
    EXPECT_EQ(found, c.expected);
  }
}

TEST(HomeWin32, DebugOutputGoesToTheDebugger) {
  const ScopedVariable debug("SECLABEL_DEBUG", nullptr);
  // Must exist before DebugOutput is called; the note is passed without the line break that
  // finish() has to return.
  seclabel::test_platform::DiagnosticCapture capture;
  labelengine::platform::DebugOutput("engine note");
  EXPECT_EQ(capture.finish(), "engine note\n");
}

}  // namespace
