// SPDX-License-Identifier: Apache-2.0
// Which configuration file the stored credentials use, the "not exist"
// message, and ReadConfigValue.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "platform/engine_file_name.h"
#include "platform/profile.h"
#include "test_platform.h"

namespace seclabel::testing {
namespace {

using test_platform::executableDirectory;
using test_platform::kSeparator;

// A copy of the engine library loaded from `folder`: a module whose folder the
// test chooses.
class ModuleIn {
 public:
  // The copy gives the module a folder of its own, since the original lies beside the test
  // program. A failed load is only recorded as a test failure and leaves a null handle, so each
  // test asserts the handle before using it.
  explicit ModuleIn(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string copy = folder + kSeparator + platform::kEngineFileName;
    // executableDirectory() is joined without a separator because its result already ends in one.
    // copy_file without options throws if the target exists, so a folder can serve one ModuleIn
    // only.
    std::filesystem::copy_file(executableDirectory() + platform::kEngineFileName, copy);
    handle_ = test_platform::loadLibrary(copy);
    EXPECT_NE(handle_, nullptr) << test_platform::lastLoadError();
  }
  ~ModuleIn() { test_platform::unloadLibrary(handle_); }
  // Two owners of one handle would unload it twice.
  ModuleIn(const ModuleIn&) = delete;
  ModuleIn& operator=(const ModuleIn&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// A file a test creates outside its own folder, removed when the test ends.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    // The error_code overload does not throw, which matters in a destructor, and a file the test
    // never got round to creating is no error.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

class ConfigFile : public ConfigTest {
 protected:
  // Puts readable credentials into the configuration file at `path`.
  void storeCredentials(const std::string& path, const char* user, const char* pin) {
    // The PIN is written in the same XorByIndex and Base64 form as the name, not in the protected
    // form ImportDeviceKey writes; reading accepts both. A failed ASSERT here leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(
        platform::writeProfileString("CONFIG", "UserName", storedForm(user).c_str(), path.c_str()));
    ASSERT_TRUE(
        platform::writeProfileString("CONFIG", "PinCode", storedForm(pin).c_str(), path.c_str()));
  }
  // The user name GetStoredCredentials finds, or "(none)".
  std::string storedUser() {
    char user[256] = {};
    char pin[256] = {};
    // The result decides, not the buffer: with an unreadable PIN the name has already been written
    // when the call returns false.
    return core.GetStoredCredentials(user, pin) ? std::string(user) : "(none)";
  }
};

TEST_F(ConfigFile, InitConfigPathReportsAMissingFileAndKeepsThePath) {
  const std::string folder = dir.file("module");
  ModuleIn module(folder);
  ASSERT_NE(module.handle(), nullptr);
  const std::string expected = folder + kSeparator + "Tavelin.ini";
  {
    ScopedEnv enabled("SECLABEL_DEBUG", "1");
    StderrCapture capture;
    core.InitConfigPath(module.handle());
    EXPECT_EQ(capture.finish(), "File " + expected + " is not exist\n");
  }
  EXPECT_FALSE(std::filesystem::exists(expected)) << "nothing is created by looking";
  // The file now appears at the path reported missing, with no second InitConfigPath in between,
  // so finding alice proves that the path was remembered.
  storeCredentials(expected, "alice", "1234");
  EXPECT_EQ(storedUser(), "alice") << "the path was kept although the file was missing";

  ScopedEnv enabled("SECLABEL_DEBUG", "1");
  StderrCapture capture;
  core.InitConfigPath(module.handle());
  EXPECT_EQ(capture.finish(), "") << "no message once the file exists";
}

TEST_F(ConfigFile, TheMessageIsCutTo1023Characters) {
  if (!test_platform::kLongModulePaths) GTEST_SKIP() << "no module loads from a path this long";
  // Each step adds a separator and 200 characters, which keeps every folder name within the usual
  // 255-character limit. From a 20-character start, five steps give 1025 and the sixth gives 1226,
  // so the cut at 1023 falls inside the folder part.
  std::string folder = dir.path();
  while (folder.size() < 1100) folder += kSeparator + std::string(200, 'd');
  ModuleIn module(folder);
  ASSERT_NE(module.handle(), nullptr);
  ScopedEnv enabled("SECLABEL_DEBUG", "1");
  StderrCapture capture;
  core.InitConfigPath(module.handle());
  const std::string full = "File " + folder + kSeparator + "Tavelin.ini is not exist";
  // The newline is not part of the 1023 characters; it follows the cut text, so the output is 1024
  // characters long.
  EXPECT_EQ(capture.finish(), full.substr(0, 1023) + "\n");
}

TEST_F(ConfigFile, ANullHandleNamesTheProgramNotTheCurrentFolder) {
  const std::string besideProgram = executableDirectory() + "Tavelin.ini";
  // Both the expected message and the "(none)" below depend on this file being absent.
  if (std::filesystem::exists(besideProgram)) GTEST_SKIP() << besideProgram << " exists";
  // The current folder holds credentials of its own, which must not be used.
  const std::string folder = dir.file("cwd");
  std::filesystem::create_directories(folder);
  // A lookup by bare file name would find this file and return bob, which makes the wrong choice
  // visible.
  storeCredentials(folder + kSeparator + "Tavelin.ini", "bob", "1234");
  const CurrentFolder in(folder);
  {
    ScopedEnv enabled("SECLABEL_DEBUG", "1");
    StderrCapture capture;
    core.InitConfigPath(nullptr);
    EXPECT_EQ(capture.finish(), "File " + besideProgram + " is not exist\n");
  }
  EXPECT_EQ(storedUser(), "(none)") << "the file beside the program, which does not exist";
}

TEST_F(ConfigFile, AnUnknownModuleLeavesTheFileNameAlone) {
  // The bare name is where the system's profile calls take it: the current
  // folder on POSIX, the Windows folder on Windows.
  const std::string folder = dir.file("cwd");
  std::filesystem::create_directories(folder);
  const CurrentFolder in(folder);
  const std::string bare = test_platform::bareProfileFile("Tavelin.ini");
  if (std::filesystem::exists(bare)) GTEST_SKIP() << bare << " exists";
  {
    ScopedEnv enabled("SECLABEL_DEBUG", "1");
    StderrCapture capture;
    // The address of a local variable lies on the stack and belongs to no loaded module, so no
    // folder can be derived from it.
    int notInAModule = 0;
    core.InitConfigPath(&notInAModule);
    EXPECT_EQ(capture.finish(), "File Tavelin.ini is not exist\n");
  }
  // Declared before the file is written, so a failure further down still removes it. It is also
  // destroyed before `in`, while the test's folder is still the current one.
  const RemovedAtEnd created{bare};
  storeCredentials("Tavelin.ini", "bob", "1234");
  EXPECT_TRUE(std::filesystem::exists(bare));
  EXPECT_EQ(storedUser(), "bob");
}

TEST_F(ConfigFile, DefaultPathIsBesideTheLibraryAndDerivedLazily) {
  // Linked statically, the library's module is this test program.
  const std::string defaultPath = executableDirectory() + "Tavelin.ini";
  // An existing file would suppress the message and could supply a user name, so the test cannot
  // run beside one.
  if (std::filesystem::exists(defaultPath)) GTEST_SKIP() << defaultPath << " exists";
  const std::string message = "File " + defaultPath + " is not exist\n";
  ScopedEnv enabled("SECLABEL_DEBUG", "1");
  {
    StderrCapture capture;
    EXPECT_EQ(storedUser(), "(none)");
    EXPECT_EQ(capture.finish(), message) << "the first credential operation derives the path";
  }
  {
    StderrCapture capture;
    EXPECT_EQ(storedUser(), "(none)");
    EXPECT_EQ(capture.finish(), "") << "derived once, then kept";
  }
  // Moving to a working file first shows that the empty path really discards the current setting:
  // carol is found through ini, then no longer found after SetConfigPath("").
  storeCredentials(ini, "carol", "1234");
  core.SetConfigPath(ini);
  EXPECT_EQ(storedUser(), "carol");
  core.SetConfigPath("");
  {
    StderrCapture capture;
    EXPECT_EQ(storedUser(), "(none)");
    EXPECT_EQ(capture.finish(), message) << "an empty path makes the default be derived again";
  }
}

TEST_F(ConfigFile, SetConfigPathIsSilentAndUnchecked) {
  ScopedEnv enabled("SECLABEL_DEBUG", "1");
  StderrCapture capture;
  // Both the folder and the file are missing, so any check made by SetConfigPath would have
  // something to report.
  const std::string missing = dir.file("nowhere/Tavelin.ini");
  core.SetConfigPath(missing);
  EXPECT_EQ(storedUser(), "(none)");
  EXPECT_EQ(capture.finish(), "") << "no message, and no default path derived";
  // The profile write does not create folders, so this must come before storeCredentials.
  // SetConfigPath is not repeated: the path given earlier starts to work once the file exists.
  std::filesystem::create_directories(dir.file("nowhere"));
  storeCredentials(missing, "dave", "1234");
  EXPECT_EQ(storedUser(), "dave");
}

TEST_F(ConfigFile, ReadConfigValueCopiesTheValueWithoutAZero) {
  const std::string file = dir.file("app.ini");
  const std::string longValue(3000, 'L');
  ASSERT_TRUE(platform::writeProfileString("App", "name", "value", file.c_str()));
  ASSERT_TRUE(platform::writeProfileString("App", "empty", "", file.c_str()));
  ASSERT_TRUE(platform::writeProfileString("App", "long", longValue.c_str(), file.c_str()));
  struct Row {
    const char* file;
    const char* section;
    const char* key;
    bool found;
    std::string value;
    const char* reason;
  };
  // Kept in a named variable because the rows hold its c_str(); a temporary would leave a dangling
  // pointer.
  const std::string missingFile = dir.file("missing.ini");
  const Row rows[] = {
      {file.c_str(), "App", "name", true, "value", "a value"},
      {file.c_str(), "APP", "NAME", true, "value", "names in another case"},
      {file.c_str(), "App", "long", true, longValue.substr(0, 2047), "cut to 2047 bytes"},
      {file.c_str(), "App", "empty", false, "", "an empty value reads as absent"},
      {file.c_str(), "App", "missing", false, "", "missing key"},
      {file.c_str(), "Other", "name", false, "", "missing section"},
      {missingFile.c_str(), "App", "name", false, "", "missing file"},
      {nullptr, "App", "name", false, "", "no file"},
  };
  for (const Row& row : rows) {
    // The fill shows every byte written. For "value" the first 5 bytes change and the other 4091
    // must still be Z; for a row that finds nothing, all 4096 must be. Callers therefore have to
    // zero the buffer themselves if they want a terminated string.
    std::string out(4096, 'Z');
    EXPECT_EQ(core.ReadConfigValue(row.file, row.section, row.key, out.data()), row.found)
        << row.reason;
    EXPECT_EQ(out.substr(0, row.value.size()), row.value) << row.reason;
    EXPECT_EQ(out.substr(row.value.size()), std::string(4096 - row.value.size(), 'Z'))
        << row.reason << ": nothing beyond the value, no terminating zero";
  }
  // The value exists here, so the null output buffer alone causes the false result.
  EXPECT_FALSE(core.ReadConfigValue(file.c_str(), "App", "name", nullptr));
}

}  // namespace
}  // namespace seclabel::testing
