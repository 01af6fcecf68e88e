// SPDX-License-Identifier: Apache-2.0
// Profiles on Windows, against the system's own calls: which file a bare name
// is, writes of several keys through a copy that replaces the file, and
// profiles at any path length.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "config/config_fixture.h"
#include "platform/profile.h"
#include "platform/profile_test_support.h"
#include "test_platform.h"

namespace seclabel::testing {
namespace {

using platform::ProfileEntry;
using platform::profile_testing::readText;
using platform::profile_testing::writeText;

// A file of the Windows folder that the test makes, removed at its end, with
// the system's copy of it.
struct WindowsFolderFile {
  std::string name;
  std::string path = test_platform::bareProfileFile(name);
  ~WindowsFolderFile() {
    DeleteFileA(path.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, name.c_str());
  }
};

std::string systemRead(const char* section, const char* key, const std::string& file) {
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
  return value;
}

class WindowsProfile : public ConfigTest {};

TEST_F(WindowsProfile, ABareNameReachesTheSystemUnchanged) {
  // A name of this process only: the Windows folder is shared.
  const WindowsFolderFile file{"seclabel-" + std::to_string(GetCurrentProcessId()) + ".ini"};
  ASSERT_FALSE(std::filesystem::exists(file.path)) << file.path;
  ASSERT_TRUE(WritePrivateProfileStringA("App", "where", "windows", file.name.c_str()));
  ASSERT_TRUE(std::filesystem::exists(file.path)) << "the system puts a bare name there";

  // The current folder holds a file of the same name with another value.
  const CurrentFolder in(dir.path());
  writeText(dir.file(file.name), "[App]\r\nwhere=current\r\n");
  struct Row {
    std::string path;
    const char* expected;
    const char* reason;
  };
  const Row rows[] = {
      {file.name, "windows", "a bare name: the Windows folder, as the system finds it"},
      {".\\" + file.name, "current", "a folder part: the current folder"},
      {dir.file(file.name), "current", "a full path"},
      {file.path, "windows", "the Windows folder's file by its full path"},
  };
  for (const Row& row : rows) {
    char out[64] = {};
    EXPECT_TRUE(core.ReadConfigValue(row.path.c_str(), "App", "where", out)) << row.reason;
    EXPECT_STREQ(out, row.expected) << row.reason;
  }

  // Writes of a bare name reach the file its reads find.
  ASSERT_TRUE(platform::writeProfileString("App", "single", "1", file.name.c_str()));
  EXPECT_EQ(systemRead("App", "single", file.name), "1");
  const ProfileEntry entries[] = {{"one", "1"}, {"two", "2"}};
  ASSERT_TRUE(platform::writeProfileStrings("App", entries, file.name.c_str()));
  EXPECT_EQ(systemRead("App", "one", file.name), "1");
  EXPECT_EQ(systemRead("App", "two", file.name), "2");
  EXPECT_EQ(systemRead("App", "where", file.name), "windows");
  core.SetConfigPath(file.name);
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, "alice", "739218465013"));
  char user[256] = {}, pin[256] = {};
  EXPECT_TRUE(core.GetStoredCredentials(user, pin));
  EXPECT_STREQ(user, "alice");
  EXPECT_EQ(systemRead("CONFIG", "UserName", file.name), storedForm("alice"));
  EXPECT_EQ(readText(dir.file(file.name)), "[App]\r\nwhere=current\r\n")
      << "the current folder's file is untouched";
}

TEST_F(WindowsProfile, TheSystemNeverWorksFromTheReplacedContent) {
  // The system keeps a copy of the last files it used, checked against their
  // time of last write only; a replacement within the same tick of that time
  // must still be what its reads find and what its writes start from.
  for (int round = 0; round < 50; ++round) {
    const std::string old = "old" + std::to_string(round);
    const std::string replaced = "new" + std::to_string(round);
    ASSERT_TRUE(platform::writeProfileString("S", "k", old.c_str(), ini.c_str()));
    ASSERT_EQ(systemRead("S", "k", ini), old);
    const ProfileEntry entries[] = {{"k", replaced.c_str()}, {"other", replaced.c_str()}};
    ASSERT_TRUE(platform::writeProfileStrings("S", entries, ini.c_str()));
    EXPECT_EQ(systemRead("S", "k", ini), replaced) << "round " << round;
    ASSERT_TRUE(platform::writeProfileString("S", "third", "x", ini.c_str()));
    EXPECT_EQ(systemRead("S", "other", ini), replaced) << "round " << round;
  }
}

TEST_F(WindowsProfile, AReplacementKeepsTheFilesMarksAndRefusesAReadOnlyFile) {
  writeText(ini, "[S]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const ProfileEntry entries[] = {{"k", "2"}, {"j", "3"}};
  ASSERT_TRUE(platform::writeProfileStrings("S", entries, ini.c_str()));
  EXPECT_EQ(systemRead("S", "k", ini), "2");
  EXPECT_EQ(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_HIDDEN,
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));

  ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string before = readText(ini);
  EXPECT_FALSE(platform::writeProfileStrings("S", entries, ini.c_str()));
  EXPECT_FALSE(platform::writeProfileString("S", "k", "4", ini.c_str()));
  EXPECT_EQ(readText(ini), before);
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A profile whose full path has the given length, in folders made below the
// test's own; the path as the library's callers name it.
std::string profileOfLength(const std::string& base, size_t length) {
  std::string folder = test_platform::systemPath(base);
  while (folder.size() + 2 * 101 < length) {
    folder += '\\' + std::string(100, 'd');
    std::filesystem::create_directories(test_platform::anyLengthPath(folder));
  }
  return folder + '\\' + std::string(length - folder.size() - 1, 'p');
}

// Every read and write reaches a profile of any path length the file system
// takes: the profile's own name below MAX_PATH (260) with its lock file
// beyond it, the name at MAX_PATH and beyond; the configuration operations of
// the core object too.
TEST_F(WindowsProfile, AProfileOfAnyPathLengthIsReadAndWritten) {
  for (const size_t length : {size_t{200}, size_t{255}, size_t{259}, size_t{260}, size_t{400}}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    const std::string path = profileOfLength(dir.path(), length);
    ASSERT_EQ(path.size(), length);
    const std::string stored = test_platform::anyLengthPath(path);

    ASSERT_TRUE(platform::writeProfileString("S", "single", "1", path.c_str()));
    const ProfileEntry entries[] = {{"one", "2"}, {"two", "3"}};
    ASSERT_TRUE(platform::writeProfileStrings("S", entries, path.c_str()));
    EXPECT_EQ(readText(stored), "[S]\r\nsingle=1\r\none=2\r\ntwo=3\r\n");
    EXPECT_TRUE(std::filesystem::exists(test_platform::anyLengthPath(path + ".lock")))
        << "the writes held the lock file beside the profile";
    for (const auto& [key, value] :
         {std::pair{"single", "1"}, std::pair{"one", "2"}, std::pair{"two", "3"}}) {
      char out[16] = {};
      EXPECT_EQ(platform::readProfileString("S", key, "", out, sizeof out, path.c_str()), 1u);
      EXPECT_STREQ(out, value) << key;
    }

    core.SetConfigPath(path);
    ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, "alice", "739218465013"));
    char user[256] = {}, pin[256] = {};
    ASSERT_TRUE(core.GetStoredCredentials(user, pin));
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(pin, "739218465013");
    EXPECT_NE(readText(stored).find("UserName=" + storedForm("alice")), std::string::npos);
    std::filesystem::remove(stored);
  }
}

// Another writer's lock (the lock file beside the profile, as every write of
// any process takes it) holds both kinds of write off until it is released.
TEST_F(WindowsProfile, WritesWaitForAnotherWritersLock) {
  writeText(ini, "[S]\r\nold=1\r\n");
  const HANDLE lockFile = CreateFileA((ini + ".lock").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lockFile, INVALID_HANDLE_VALUE);
  OVERLAPPED where{};
  ASSERT_TRUE(
      LockFileEx(lockFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
  bool single = false, several = false;
  std::thread writer([&] {
    single = platform::writeProfileString("S", "one", "2", ini.c_str());
    const ProfileEntry entries[] = {{"two", "3"}, {"three", "4"}};
    several = platform::writeProfileStrings("S", entries, ini.c_str());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(readText(ini), "[S]\r\nold=1\r\n") << "no write under another's lock";
  UnlockFileEx(lockFile, 0, 1, 0, &where);
  CloseHandle(lockFile);
  writer.join();
  EXPECT_TRUE(single);
  EXPECT_TRUE(several);
  for (const auto& [key, value] : {std::pair{"old", "1"}, std::pair{"one", "2"},
                                   std::pair{"two", "3"}, std::pair{"three", "4"}}) {
    EXPECT_EQ(systemRead("S", key, ini), value) << key;
  }
}

}  // namespace
}  // namespace seclabel::testing
