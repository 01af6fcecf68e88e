// SPDX-License-Identifier: Apache-2.0
// Narrow paths as the wide names of the W calls: the ANSI code page both
// ways, and the long form from the length at which a short name fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "wide_path/wide_path_win32.h"

namespace seclabel::wide_path {
namespace {

// Letters that every Western code page and UTF-8 hold, with one that the
// Western Windows code page puts where Latin-1 has a control character (the
// euro sign is 0x80 in 1252), so that a byte taken as its own code point
// would not give it back.
const std::wstring kWestern = L"cl\u00e9s-\u20ac-\u0161";

TEST(WidePath, TextOfTheCodePageGoesBothWays) {
  const auto text = ansiText(kWestern);
  if (!text) GTEST_SKIP() << "the ANSI code page " << GetACP() << " lacks these letters";
  // The bytes of the two code pages a test machine has; any other is only
  // checked both ways.
  if (GetACP() == 1252) {
    EXPECT_EQ(*text, "cl\xe9s-\x80-\x9a");
  } else if (GetACP() == CP_UTF8) {
    EXPECT_EQ(*text, "cl\xc3\xa9s-\xe2\x82\xac-\xc5\xa1");
  }
  EXPECT_EQ(wideText(*text), kWestern);
  EXPECT_EQ(widePath(*text), kWestern) << "a short path keeps its name";
  EXPECT_EQ(ansiText(L"plain.txt"), std::optional<std::string>("plain.txt"));
  EXPECT_EQ(ansiText(L""), std::optional<std::string>(""));
}

TEST(WidePath, TextWithoutAnExactFormIsRefused) {
  const std::wstring broken = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b";
  EXPECT_FALSE(ansiText(broken).has_value()) << "a lone surrogate";
  if (GetACP() != CP_UTF8) {
    EXPECT_FALSE(ansiText(L"d\\\u4e2d\u6587.txt").has_value()) << "never '?' or a best fit";
    EXPECT_FALSE(ansiText(L"\u0100").has_value()) << "A with macron: best fit would give 'A'";
  }
  EXPECT_TRUE(wideText("").empty());
  EXPECT_TRUE(widePath("").empty()) << "which the W calls refuse";
}

TEST(WidePath, LongPathsTakeTheLongForm) {
  const std::wstring name(300, L'n');
  // C:\d\ and a name: the whole path just under and just at the length from
  // which a folder can no longer be made in the short form.
  const std::wstring under = L"C:\\d\\" + std::wstring(kLongFormFrom - 1 - 5, L'u');
  const std::wstring at = L"C:\\d\\" + std::wstring(kLongFormFrom - 5, L'a');
  ASSERT_EQ(under.size(), kLongFormFrom - 1);
  const struct {
    std::wstring path;
    std::wstring expected;
    const char* reason;
  } rows[] = {
      {L"C:\\short\\name.txt", L"C:\\short\\name.txt", "a short path is left alone"},
      {under, under, "one character short of the long form"},
      {at, L"\\\\?\\" + at, "the first length that takes the long form"},
      {L"C:\\d\\" + name, L"\\\\?\\C:\\d\\" + name, "a long drive path"},
      {L"C:/d/" + name, L"\\\\?\\C:\\d\\" + name, "separators made the system's"},
      {L"C:\\d\\.\\x\\..\\" + name, L"\\\\?\\C:\\d\\" + name, "made full, . and .. resolved"},
      {L"\\\\server\\share\\" + name, L"\\\\?\\UNC\\server\\share\\" + name, "a long share path"},
      {L"\\\\?\\C:\\d\\" + name, L"\\\\?\\C:\\d\\" + name, "already in the long form"},
      {L"\\\\?\\UNC\\s\\h\\" + name, L"\\\\?\\UNC\\s\\h\\" + name, "a share already long"},
  };
  for (const auto& row : rows) EXPECT_EQ(longForm(row.path), row.expected) << row.reason;
}

TEST(WidePath, TheRootIsWhatNamesNoFolderToMake) {
  const struct {
    const char* path;
    size_t expected;
  } rows[] = {
      {"C:\\", 3},
      {"C:\\Users\\a", 3},
      {"c:/Users/a", 3},
      {"\\\\server\\share\\a\\b", 15},
      {"\\\\server\\share", 14},
      {"//server/share/a", 15},
      {"\\\\?\\C:\\a", 7},
      {"\\\\?\\UNC\\server\\share\\a", 21},
      {"\\Users\\a", 1},
      {"relative\\a", 0},
      {"C:relative", 0},
      {"1:\\a", 0},
      {"\\\\server", 0},
      {"\\\\server\\", 0},
      {"\\\\\\share\\a", 0},
      {"\\\\?\\relative", 0},
      {"", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(rootLength(row.path), row.expected) << row.path;
}

TEST(WidePath, ALongNarrowPathReachesTheSystem) {
  // A folder of some 300 characters made, found and removed through widePath.
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(n, 0u);
  const auto base = ansiText(std::wstring(temp, n));
  ASSERT_TRUE(base.has_value());
  const std::string top = *base + "wide_path_test_" + std::to_string(GetCurrentProcessId());
  std::string folder = top;
  std::vector<std::string> made;
  ASSERT_TRUE(CreateDirectoryW(widePath(folder).c_str(), nullptr));
  made.push_back(folder);
  while (folder.size() < 300) {
    folder += "\\" + std::string(60, 'f');
    EXPECT_TRUE(CreateDirectoryW(widePath(folder).c_str(), nullptr)) << folder.size();
    made.push_back(folder);
  }
  const DWORD attributes = GetFileAttributesW(widePath(folder).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_TRUE(RemoveDirectoryW(widePath(*it).c_str())) << it->size();
  }
}

}  // namespace
}  // namespace seclabel::wide_path
