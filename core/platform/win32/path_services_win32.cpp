// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
// These need the types windows.h declares.
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdlib>
#include <string>

#include "platform/path_services.h"

namespace seclabel::platform {

bool pathExists(const char* path) {
  return path != nullptr && path[0] != '\0' && PathFileExistsA(path) != FALSE;
}

bool userStateFolder(std::string& folder, bool create) {
  // Access to a new folder under the user's profile follows the profile's
  // access list, which keeps it to that user.
  char base[MAX_PATH] = {};
  if (const char* env = std::getenv("LOCALAPPDATA"); env != nullptr && env[0] != '\0') {
    folder = env;
  } else if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base) ==
             S_OK) {
    folder = base;
  } else {
    return false;
  }
  folder += "\\seclabel";
  if (create && CreateDirectoryA(folder.c_str(), nullptr) == FALSE &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace seclabel::platform
