#include "platform/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace seclabel::platform {
namespace {

std::string executableDirectory() {
  char buffer[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1);
}

TEST(Module, OwnModuleIsRecordedAtLoad) {
  ASSERT_NE(ownModule(), nullptr);
  std::string directory;
  ASSERT_TRUE(moduleDirectory(ownModule(), directory));
  EXPECT_EQ(directory, executableDirectory()) << "linked statically, the module is this program";
}

TEST(Module, DirectoryOfALoadedLibraryByHandleAndByAddress) {
  void* handle = dlopen(SECLABEL_TEST_LIBRARY, RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  const std::string expected = std::string(SECLABEL_TEST_LIBRARY)
                                   .substr(0, std::string(SECLABEL_TEST_LIBRARY).rfind('/') + 1);
  std::string byHandle, byAddress;
  EXPECT_TRUE(moduleDirectory(handle, byHandle));
  EXPECT_EQ(byHandle, expected);
  void* function = dlsym(handle, "zCreateObject");
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(moduleDirectory(function, byAddress));
  EXPECT_EQ(byAddress, expected);
}

TEST(Module, UnknownModulesLeaveTheOutputAlone) {
  std::string directory = "unchanged";
  EXPECT_FALSE(moduleDirectory(nullptr, directory));
  int onTheStack = 0;
  EXPECT_FALSE(moduleDirectory(&onTheStack, directory));
  EXPECT_EQ(directory, "unchanged");
}

}  // namespace
}  // namespace seclabel::platform
