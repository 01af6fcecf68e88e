// SPDX-License-Identifier: Apache-2.0
// The Windows tool's key folders: a key home is made below any root, at any
// length, named plainly or in the \\?\ form. The test reads the folders back
// through wide names of its own, in the long form.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "key_files.h"
#include "test_platform.h"

namespace seclabel::tool::system {
namespace {

std::wstring wide(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring out(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), size);
  return out;
}

std::wstring longName(const std::string& path) {
  return path.rfind("\\\\?\\", 0) == 0 ? wide(path) : L"\\\\?\\" + wide(path);
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(longName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(KeyFilesWin32, AKeyHomeIsMadeBelowAnyRootAtAnyLength) {
  const std::string top = test_platform::systemPath(test_platform::makeTempFolder("key_files_"));
  ASSERT_FALSE(top.empty());
  std::string deep = top;
  std::vector<std::string> made;
  while (deep.size() < 300) {
    deep += "\\" + std::string(60, static_cast<char>('a' + made.size()));
    made.push_back(deep);
  }
  const struct {
    std::string folder;
    const char* reason;
  } rows[] = {
      {top + "\\short\\home", "a short path"},
      {"\\\\?\\" + top + "\\long-form\\home", "in the long form"},
      {deep, "some 300 characters"},
      {"\\\\?\\" + deep + "\\home", "some 300 characters in the long form"},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_TRUE(makePrivateFolders(row.folder, error)) << row.reason << ": " << error;
    EXPECT_TRUE(isFolder(row.folder)) << row.reason;
    EXPECT_TRUE(makePrivateFolders(row.folder, error)) << row.reason << ", made already";
  }
  for (const char* name : {"\\short\\home", "\\short", "\\long-form\\home", "\\long-form"}) {
    RemoveDirectoryW(longName(top + name).c_str());
  }
  RemoveDirectoryW(longName(deep + "\\home").c_str());
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(longName(*it).c_str());
  EXPECT_TRUE(RemoveDirectoryW(longName(top).c_str())) << "every folder made was found again";
}

}  // namespace
}  // namespace seclabel::tool::system
