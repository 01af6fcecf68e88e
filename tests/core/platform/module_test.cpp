// SPDX-License-Identifier: Apache-2.0
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "test_platform.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::TempDir;
using test_platform::executableDirectory;

TEST(Module, OwnModuleIsRecordedAtLoad) {
  ASSERT_NE(ownModule(), nullptr);
  std::string directory;
  ASSERT_TRUE(moduleDirectory(ownModule(), directory));
  EXPECT_EQ(directory, executableDirectory()) << "linked statically, the module is this program";
}

TEST(Module, DirectoryOfALoadedLibraryByHandleAndByAddress) {
  void* handle = test_platform::loadLibrary(SECLABEL_TEST_LIBRARY);
  ASSERT_NE(handle, nullptr) << test_platform::lastLoadError();
  const std::string library = test_platform::systemPath(SECLABEL_TEST_LIBRARY);
  // The + 1 keeps the separator: "/a/b.so" gives "/a/".
  const std::string expected = library.substr(0, library.rfind(test_platform::kSeparator) + 1);
  std::string byHandle, byAddress;
  EXPECT_TRUE(moduleDirectory(handle, byHandle));
  EXPECT_EQ(byHandle, expected);
  void* function = test_platform::findSymbol(handle, "zCreateObject");
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(moduleDirectory(function, byAddress));
  EXPECT_EQ(byAddress, expected);
}

TEST(Module, ANullHandleNamesTheProgramWhateverTheCurrentFolder) {
  const TempDir elsewhere;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  std::string directory = "unchanged";
  const bool found = moduleDirectory(nullptr, directory);
  // Restored before any check and before `elsewhere` is destroyed, so that the temporary folder is
  // no longer the current one when it is cleaned up.
  std::filesystem::current_path(saved);
  EXPECT_TRUE(found);
  EXPECT_EQ(directory, executableDirectory());
}

TEST(Module, UnknownModulesLeaveTheOutputAlone) {
  std::string directory = "unchanged";
  // An address on the stack lies in no loaded module.
  int onTheStack = 0;
  EXPECT_FALSE(moduleDirectory(&onTheStack, directory));
  EXPECT_EQ(directory, "unchanged");
}

}  // namespace
}  // namespace seclabel::platform
