// SPDX-License-Identifier: Apache-2.0
#include "wide_path/wide_path_win32.h"

#include <windows.h>

#include <climits>

namespace seclabel::wide_path {

static_assert(kLongFormFrom == MAX_PATH - 12);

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

std::optional<std::string> ansiText(const std::wstring& text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX / 4) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // No best fit: a character without an exact form becomes the default
  // character, which is reported. UTF-8 takes no best-fit flag and has no
  // default character: it refuses broken UTF-16 instead.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size =
      WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, usedDefaultOut);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, text.data(), length, out.data(), size, nullptr,
                          usedDefaultOut) != size ||
      usedDefault) {
    return std::nullopt;
  }
  return out;
}

std::wstring longForm(std::wstring wide) {
  if (wide.empty() || wide.size() < kLongFormFrom || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device: no file of the file system
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

size_t rootLength(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool extended = path.rfind("\\\\?\\", 0) == 0;
  size_t start = extended ? 4 : 0;
  bool share = false;
  if (extended && path.compare(4, 4, "UNC\\") == 0) {
    start = 8;
    share = true;
  } else if (!extended && path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    start = 2;
    share = true;
  }
  if (!share) {
    const bool drive = path.size() >= start + 3 && ((path[start] | 0x20) >= 'a') &&
                       ((path[start] | 0x20) <= 'z') && path[start + 1] == ':' &&
                       separator(path[start + 2]);
    if (drive) return start + 3;
    return !extended && !path.empty() && separator(path[0]) ? 1 : 0;
  }
  const size_t server = path.find_first_of("\\/", start);
  if (server == std::string::npos || server == start) return 0;
  const size_t shareEnd = path.find_first_of("\\/", server + 1);
  if (shareEnd == server + 1) return 0;
  if (shareEnd == std::string::npos) return server + 1 < path.size() ? path.size() : 0;
  return shareEnd + 1;
}

std::wstring widePath(const std::string& path) { return longForm(wideText(path)); }

}  // namespace seclabel::wide_path
