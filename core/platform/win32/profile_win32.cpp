// INI profiles through the system's private-profile calls. The checks here
// add what the contract promises beyond them: no listing of names for a null
// section or key, refusal of names and values that would break the file's
// lines, files over the size limit read as missing, and relative paths taken
// from the current folder (the system would look in the Windows folder).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/profile.h"
#include "platform/profile_rules.h"

namespace seclabel::platform {
namespace {

using profile_rules::isBlank;
using profile_rules::trim;
using profile_rules::trimRight;
using profile_rules::validNames;

// The full path of `path`, resolved against the current folder.
bool fullPath(const char* path, std::string& full) {
  char buffer[MAX_PATH] = {};
  DWORD length = GetFullPathNameA(path, MAX_PATH, buffer, nullptr);
  if (length == 0) return false;
  if (length < MAX_PATH) {
    full.assign(buffer, length);
    return true;
  }
  full.assign(length, '\0');
  length = GetFullPathNameA(path, length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return false;
  full.resize(length);
  return true;
}

enum class FileState { Missing, Usable, Unusable };

// A file that is a folder or larger than the limit is not used as a profile.
FileState fileState(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::Missing
                                                                          : FileState::Unusable;
  }
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || size > kMaxProfileFileSize) {
    return FileState::Unusable;
  }
  return FileState::Usable;
}

uint32_t copyDefault(const char* defaultText, char* out, uint32_t size) {
  const std::string_view text = trimRight(defaultText != nullptr ? defaultText : "");
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<uint32_t>(count);
}

}  // namespace

uint32_t readProfileString(const char* section, const char* key, const char* defaultText, char* out,
                           uint32_t size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  try {
    std::string full;
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0' ||
        !fullPath(path, full) || fileState(full) != FileState::Usable) {
      return copyDefault(defaultText, out, size);
    }
    const std::string sectionName(trim(section));
    const std::string keyName(trim(key));
    const std::string fallback(trimRight(defaultText != nullptr ? defaultText : ""));
    return GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), fallback.c_str(), out,
                                    size, full.c_str());
  } catch (const std::bad_alloc&) {
    out[0] = '\0';
    return 0;
  }
}

bool writeProfileString(const char* section, const char* key, const char* value, const char* path) {
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
      path[0] == '\0') {
    return false;
  }
  try {
    const std::string sectionName(trim(section));
    const std::string keyName(trim(key));
    if (!validNames(sectionName, keyName, value)) return false;
    std::string full;
    if (!fullPath(path, full)) return false;
    const FileState state = fileState(full);
    if (state == FileState::Unusable) return false;
    if (state == FileState::Usable) {
      const DWORD attributes = GetFileAttributesA(full.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
      }
    }
    return WritePrivateProfileStringA(sectionName.c_str(), keyName.c_str(), value, full.c_str()) !=
           FALSE;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
