// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "path_names.h"
#include "wide_path/wide_path_win32.h"

namespace seclabel::tool::system {

std::filesystem::path toPath(const std::string& text) {
  return std::filesystem::path(wide_path::wideText(text));
}

std::optional<std::string> textOf(const std::filesystem::path& path) {
  return wide_path::ansiText(path.native());
}

std::string shownName(const std::filesystem::path& path) {
  if (auto text = textOf(path)) return *std::move(text);
  const std::wstring& wide = path.native();
  const int length = static_cast<int>(wide.size() > INT_MAX / 4 ? INT_MAX / 4 : wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder,
                                                 std::error_code& ec) {
  ec.clear();
  std::vector<std::filesystem::path> entries;
  std::wstring pattern = folder.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(wide_path::longForm(pattern).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return entries;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(find, &data));
  const DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_NO_MORE_FILES) ec.assign(static_cast<int>(last), std::system_category());
  return entries;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  const std::wstring wide = wide_path::widePath(path);
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  if (wide.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide.c_str(), wideMode.c_str());
}

}  // namespace seclabel::tool::system
