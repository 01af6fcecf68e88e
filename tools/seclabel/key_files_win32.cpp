// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdlib>
#include <utility>

#include "key_files.h"
#include "system_error_win32.h"
#include "wide_path/wide_path_win32.h"

namespace seclabel::tool::system {

namespace {

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_path::widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

const char kPathSeparator = '\\';

namespace {

// `variable`'s folder, else the system's folder `csidl`, with \seclabel.
std::string userFolder(const char* variable, int csidl) {
  std::string base;
  if (const char* env = std::getenv(variable); env != nullptr && env[0] != '\0') {
    base = env;
  } else {
    // The wide name, in the code page only when it has an exact form there
    // (the engine names the folder the same way).
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
    auto text = wide_path::ansiText(folder);
    if (!text || text->empty()) return {};
    base = *std::move(text);
  }
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "seclabel";
}

}  // namespace

std::string userKeyFolder() { return userFolder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA); }

std::string userConfigFolder() { return userFolder("APPDATA", CSIDL_APPDATA); }

bool makePrivateFolder(const std::string& folder, std::string& error) {
  if (CreateDirectoryW(wide_path::widePath(folder).c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  error = code == ERROR_ALREADY_EXISTS ? std::string("exists") : reason(code);
  return false;
}

bool makePrivateFolders(const std::string& folder, std::string& error) {
  // Every prefix that ends before a separator, past the root ("C:\", a share,
  // each also in the \\?\ form).
  for (size_t at = folder.find_first_of("\\/", wide_path::rootLength(folder));
       at != std::string::npos; at = folder.find_first_of("\\/", at + 1)) {
    const std::string prefix = folder.substr(0, at);
    if (!isFolder(prefix) && !makePrivateFolder(prefix, error) && error != "exists") return false;
  }
  if (!isFolder(folder) && !makePrivateFolder(folder, error) && error != "exists") return false;
  if (!isFolder(folder)) {
    error = "it is not a folder";
    return false;
  }
  return true;
}

bool writeDurably(const std::string& path, const void* bytes, size_t count, std::string& error) {
  HANDLE file = CreateFileW(wide_path::widePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                            TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = reason(GetLastError());
    return false;
  }
  const auto* p = static_cast<const char*>(bytes);
  bool ok = true;
  while (ok && count > 0) {
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!WriteFile(file, p, chunk, &put, nullptr) || put == 0) {
      error = reason(GetLastError());
      ok = false;
      break;
    }
    p += put;
    count -= put;
  }
  if (ok && !FlushFileBuffers(file)) {
    error = reason(GetLastError());
    ok = false;
  }
  CloseHandle(file);
  return ok;
}

void syncFolder(const std::string&) {}

bool ownerOnly(const std::string& path) {
  return GetFileAttributesW(wide_path::widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace seclabel::tool::system
