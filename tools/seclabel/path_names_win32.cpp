// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "path_names.h"
#include "wide_path_win32.h"

namespace seclabel::tool::system {

namespace {

// UTF-16 as narrow text of `codePage`; nothing when a character has no exact
// form there (no best-fit substitutes, no default character).
std::optional<std::string> narrowText(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX / 4) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr,
                                       usedDefaultOut);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), size, nullptr,
                          usedDefaultOut) != size ||
      usedDefault) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::wstring wideText(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) !=
      size) {
    return {};
  }
  return out;
}

std::wstring widePath(const std::string& path) { return longForm(wideText(path)); }

std::wstring longForm(std::wstring wide) {
  if (wide.empty() || wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path toPath(const std::string& text) {
  return std::filesystem::path(wideText(text));
}

std::optional<std::string> textOf(const std::filesystem::path& path) {
  return narrowText(path.native(), GetACP());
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
  HANDLE find = FindFirstFileExW(longForm(pattern).c_str(), FindExInfoBasic, &data,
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
  const std::wstring wide = widePath(path);
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  if (wide.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide.c_str(), wideMode.c_str());
}

}  // namespace seclabel::tool::system
