// SPDX-License-Identifier: Apache-2.0
// The main function of every test program. Before any test runs, the user's
// folders that the products read and write (the home folder, the XDG base
// folders, the local application data folder) point into a fresh temporary
// folder, and LABEL_ENGINE_HOME is removed: a test that forgets to choose its
// own folders then works in that temporary folder, never with the keys,
// configuration or journals of the person running the tests. Child processes
// inherit the same folders. The folder is removed when the tests end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_platform.h"

namespace {

namespace tp = seclabel::test_platform;

bool PrivateUserFolders(const std::string& root) {
  const std::string home = root + tp::kSeparator + "home";
  const std::string appData = home + tp::kSeparator + "AppData";
  std::error_code error;
  std::filesystem::create_directories(appData, error);
  if (error) return false;
  // Set: the home folders the products fall back to. Removed: the variables
  // that would override them and the engine home.
  return tp::setEnvironment("HOME", home.c_str()) &&
         tp::setEnvironment("LOCALAPPDATA", appData.c_str()) &&
         tp::setEnvironment("XDG_DATA_HOME", nullptr) &&
         tp::setEnvironment("XDG_CONFIG_HOME", nullptr) &&
         tp::setEnvironment("XDG_STATE_HOME", nullptr) &&
         tp::setEnvironment("LABEL_ENGINE_HOME", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string root = tp::makeTempFolder("seclabel-test-user-");
  if (root.empty() || !PrivateUserFolders(root)) {
    std::fprintf(stderr, "cannot give the tests their own user folders\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
