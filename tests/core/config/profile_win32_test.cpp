// Profiles on Windows, against the system's own calls: writes of several keys
// through a copy that replaces the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "config/profile_test_support.h"
#include "config_fixture.h"
#include "platform/profile.h"
#include "test_platform.h"

namespace seclabel::testing {
namespace {

using platform::ProfileEntry;
using platform::profile_testing::readText;
using platform::profile_testing::writeText;

std::string systemRead(const char* section, const char* key, const std::string& file) {
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
  return value;
}

class WindowsProfile : public ConfigTest {};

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

}  // namespace
}  // namespace seclabel::testing
