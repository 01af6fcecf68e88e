// SPDX-License-Identifier: Apache-2.0
// INI profiles through the system's private-profile calls. The checks here
// add what the contract promises beyond them: no listing of names for a null
// section or key, refusal of names and values that would break the file's
// lines, files over the size limit read as missing, relative paths with a
// folder part taken from the current folder (bare names go to the system
// unchanged), and writes of several keys in one replacement of the file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/profile.h"
#include "platform/profile_rules.h"
#include "platform/random.h"
#include "secret/secret.h"

namespace seclabel::platform {
namespace {

using profile_rules::isBlank;
using profile_rules::trim;
using profile_rules::trimRight;
using profile_rules::validNames;

// Writes of this process run one at a time, the system's own single-key
// writes included: a replacement of the file must not race with a write the
// system makes in place, or one of the two would be lost. Other processes are
// held off by the file's lock file (ProfileLock).
std::mutex& writeLock() {
  static std::mutex lock;
  return lock;
}

// The full path of a text that the ANSI call refuses for its length (it
// takes at most MAX_PATH characters): resolved through the wide call, which
// takes any length, and converted back. A long text with redundant parts
// (dot folders, a folder and its parent) may still name a short path.
bool fullPathOfLongText(const char* path, std::string& full) {
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), wideLength) != wideLength) {
    return false;
  }
  const DWORD fullLength = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (fullLength == 0) return false;
  std::wstring fullWide(fullLength, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), fullLength, fullWide.data(), nullptr);
  if (written == 0 || written >= fullLength) return false;
  fullWide.resize(written);
  const int narrowLength = WideCharToMultiByte(
      CP_ACP, 0, fullWide.c_str(), static_cast<int>(written), nullptr, 0, nullptr, nullptr);
  if (narrowLength <= 0) return false;
  full.assign(static_cast<size_t>(narrowLength), '\0');
  return WideCharToMultiByte(CP_ACP, 0, fullWide.c_str(), static_cast<int>(written), full.data(),
                             narrowLength, nullptr, nullptr) == narrowLength;
}

// The full path of `path`, resolved against the current folder.
bool fullPath(const char* path, std::string& full) {
  char buffer[MAX_PATH] = {};
  DWORD length = GetFullPathNameA(path, MAX_PATH, buffer, nullptr);
  if (length == 0) {
    return std::strlen(path) >= MAX_PATH && fullPathOfLongText(path, full);
  }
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

// Where the system's profile calls look for `path`. A bare file name (no
// folder or drive part) is passed to them unchanged, and they take it from the
// Windows folder; `systemName` is then the name itself and `full` the file in
// that folder. Any other path is made full against the current folder, and
// both are that full path.
bool profileFile(const char* path, std::string& systemName, std::string& full) {
  if (std::strpbrk(path, "\\/:") != nullptr) {
    if (!fullPath(path, full)) return false;
    systemName = full;
    return true;
  }
  char folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  full.assign(folder, length);
  if (full.back() != '\\') full += '\\';
  full += path;
  systemName = path;
  return true;
}

// The wide form of a full path for the W calls, which take any length: the
// \\?\ form (\\?\UNC\ for a share) for a path of MAX_PATH characters or more.
std::wstring wideFull(const std::string& full) {
  const int length = MultiByteToWideChar(CP_ACP, 0, full.c_str(), -1, nullptr, 0);
  if (length <= 1) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, full.c_str(), -1, wide.data(), length) != length) return {};
  wide.resize(static_cast<size_t>(length - 1));
  if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

// Whether the system's profile calls take the full path `full`: they stop at
// MAX_PATH characters. A longer file is worked on through a copy of a short
// name (workCopy).
bool systemTakes(const std::string& full) { return full.size() < MAX_PATH; }

enum class FileState { Missing, Usable, Unusable };

// A file that is a folder or larger than the limit is not used as a profile.
FileState fileState(const std::string& path, DWORD* attributes = nullptr) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wideFull(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::Missing
                                                                          : FileState::Unusable;
  }
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || size > kMaxProfileFileSize) {
    return FileState::Unusable;
  }
  if (attributes != nullptr) *attributes = data.dwFileAttributes;
  return FileState::Usable;
}

// The checks every write makes of the file before the system's call: a file
// that is no profile, or is read-only, is refused.
bool writableProfile(const std::string& full, FileState& state, DWORD& attributes) {
  state = fileState(full, &attributes);
  if (state == FileState::Unusable) return false;
  return state == FileState::Missing || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

uint32_t copyDefault(const char* defaultText, char* out, uint32_t size) {
  const std::string_view text = trimRight(defaultText != nullptr ? defaultText : "");
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<uint32_t>(count);
}

// The system keeps the last profile files it used, and reloads one only when
// its time of last write differs; a file replaced within the same tick of
// that time would be read, and written back, from the old copy. With no
// section, key or value, the call drops its copy of the file.
void dropSystemCopy(const char* name) {
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, name);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Copies the whole file `from` (at most the size limit) to the open `to`. The
// bytes pass through a buffer that is wiped: the file holds stored credentials.
bool copyContent(const std::string& from, HANDLE to) {
  const Handle source(CreateFileW(wideFull(from).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.valid()) return false;
  char chunk[8192];
  uint64_t total = 0;
  bool ok = false;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(source.get(), chunk, sizeof chunk, &got, nullptr)) break;
    if (got == 0) {
      ok = true;
      break;
    }
    total += got;
    DWORD put = 0;
    if (total > kMaxProfileFileSize || !WriteFile(to, chunk, got, &put, nullptr) || put != got) {
      break;
    }
  }
  seclabel::common::wipeMemory(chunk, sizeof chunk);
  return ok;
}

// A new file in the folder `folder` (ending in a separator), created
// exclusively under a random name.
bool createTemporaryIn(const std::string& folder, std::string& temporary, HANDLE& handle) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t random[4];
    if (!fillRandom(random, sizeof random)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    temporary = folder + ".seclabel-";
    for (uint8_t b : random) {
      temporary += kHex[b >> 4];
      temporary += kHex[b & 15];
    }
    temporary += ".tmp";
    handle = CreateFileW(wideFull(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return true;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return false;
}

// A new file beside `target`, created exclusively under a random name.
bool createTemporary(const std::string& target, std::string& temporary, HANDLE& handle) {
  const size_t slash = target.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  return createTemporaryIn(target.substr(0, slash + 1), temporary, handle);
}

void removeFile(const std::string& path) {
  SetFileAttributesW(wideFull(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(wideFull(path).c_str());
}

// A copy of a profile the system's calls cannot name, in the user's temporary
// folder under a short name of its own, for those calls to work on; removed
// when it goes. It holds what the profile holds (the stored PIN only in its
// protected form), for the user alone as that folder is.
class WorkCopy {
 public:
  WorkCopy() = default;
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  ~WorkCopy() {
    if (!path_.empty()) {
      dropSystemCopy(path_.c_str());
      removeFile(path_);
    }
  }
  // A copy of `from` (an empty file when `from` is missing).
  bool make(const std::string& from, bool fromExists) {
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) return false;
    HANDLE created = INVALID_HANDLE_VALUE;
    if (!createTemporaryIn(std::string(folder, length), path_, created)) {
      path_.clear();
      return false;
    }
    const Handle copy(created);
    return !fromExists || copyContent(from, copy.get());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Flushes the file `path` to the disk; false when it is over the size limit.
bool flushWithinLimit(const std::string& path) {
  const Handle file(CreateFileW(wideFull(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  return file.valid() && GetFileSizeEx(file.get(), &size) &&
         static_cast<uint64_t>(size.QuadPart) <= kMaxProfileFileSize &&
         FlushFileBuffers(file.get());
}

// Why a copy and a move, and not WritePrivateProfileSectionA: that call
// replaces a whole section, so the other keys of the section would have to be
// read first and written back in the form the system reads them in (the
// section's comments dropped, the blanks around "=" lost), between two calls
// another writer could change the file, and the system rewrites it in place,
// so a failure during its write leaves neither the old file nor the new one.
// Here the system writes each value into a private copy, with exactly the
// rules of its single-key writes, and the copy replaces the file only when
// every value is in it; until then the file is untouched. Where the copy's
// name is too long for the system's calls, they write a work copy of a short
// name, which then becomes the copy.
bool writeAll(const std::string& section, std::span<const ProfileEntry> entries,
              const std::string& systemName, const std::string& full) {
  FileState state;
  DWORD attributes = 0;
  if (!writableProfile(full, state, attributes)) return false;

  std::string temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  if (!createTemporary(full, temporary, created)) return false;
  WorkCopy work;
  const bool direct = systemTakes(temporary);
  bool ok;
  {
    const Handle copy(created);
    ok = direct ? state == FileState::Missing || copyContent(full, copy.get())
                : work.make(full, state != FileState::Missing);
  }
  const std::string& written = direct ? temporary : work.path();
  for (const ProfileEntry& entry : entries) {
    if (!ok) break;
    const std::string key(trim(entry.key));
    ok = WritePrivateProfileStringA(section.c_str(), key.c_str(), entry.value, written.c_str()) !=
         FALSE;
  }
  dropSystemCopy(written.c_str());
  if (ok && !direct) {
    const Handle copy(CreateFileW(wideFull(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = copy.valid() && copyContent(work.path(), copy.get());
  }
  ok = ok && flushWithinLimit(temporary);
  // Hidden, system and archive marks stay with the file; it is not read-only.
  if (ok && state == FileState::Usable) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = attributes & kKept;
    ok = SetFileAttributesW(wideFull(temporary).c_str(),
                            kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) != FALSE;
  }
  ok = ok && MoveFileExW(wideFull(temporary).c_str(), wideFull(full).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!ok) {
    removeFile(temporary);
    return false;
  }
  dropSystemCopy(systemName.c_str());
  return true;
}

// The exclusive lock, across processes, of the profile `full`: LockFileEx on
// the first byte of `full` followed by ".lock", made when missing and never
// removed. The profile itself is replaced by a move, which a lock on it would
// not survive. Held from before the file is read until it is written; the
// system's cached copy of the file is dropped once it is held, since another
// process may have replaced the file within one tick of its time of last
// write. Released, and the lock file closed, when it goes.
class ProfileLock {
 public:
  ProfileLock(const std::string& full, const char* systemName) {
    // The wide call in the long form: a profile whose name is near MAX_PATH
    // characters has a lock file beyond it.
    file_ = CreateFileW(wideFull(full + ".lock").c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    const ULONGLONG deadline = GetTickCount64() + kProfileLockWaitMilliseconds;
    DWORD pause = 1;
    for (;;) {
      OVERLAPPED where{};  // offset 0
      if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        held_ = true;
        break;
      }
      const DWORD error = GetLastError();
      const ULONGLONG now = GetTickCount64();
      if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || now >= deadline) break;
      const ULONGLONG left = deadline - now;
      Sleep(left < pause ? static_cast<DWORD>(left) : pause);
      if (pause < 20) pause *= 2;
    }
    if (held_) dropSystemCopy(systemName);
  }
  ~ProfileLock() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    if (held_) {
      OVERLAPPED where{};
      UnlockFileEx(file_, 0, 1, 0, &where);
    }
    CloseHandle(file_);
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool held_ = false;
};

}  // namespace

uint32_t readProfileString(const char* section, const char* key, const char* defaultText, char* out,
                           uint32_t size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  try {
    std::string systemName;
    std::string full;
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0' ||
        !profileFile(path, systemName, full) || fileState(full) != FileState::Usable) {
      return copyDefault(defaultText, out, size);
    }
    const std::string sectionName(trim(section));
    const std::string keyName(trim(key));
    const std::string fallback(trimRight(defaultText != nullptr ? defaultText : ""));
    if (systemTakes(full)) {
      return GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), fallback.c_str(), out,
                                      size, systemName.c_str());
    }
    WorkCopy work;
    if (!work.make(full, true)) return copyDefault(defaultText, out, size);
    return GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), fallback.c_str(), out,
                                    size, work.path().c_str());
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
    std::string systemName;
    std::string full;
    if (!profileFile(path, systemName, full)) return false;
    const std::lock_guard<std::mutex> lock(writeLock());
    FileState state;
    DWORD attributes = 0;
    // Checked before the lock too, so that a refused file gets no lock file.
    if (!writableProfile(full, state, attributes)) return false;
    const ProfileLock fileLock(full, systemName.c_str());
    if (!fileLock.held() || !writableProfile(full, state, attributes)) return false;
    if (!systemTakes(full)) {
      const ProfileEntry entry{keyName.c_str(), value};
      return writeAll(sectionName, std::span<const ProfileEntry>(&entry, 1), systemName, full);
    }
    return WritePrivateProfileStringA(sectionName.c_str(), keyName.c_str(), value,
                                      systemName.c_str()) != FALSE;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool writeProfileStrings(const char* section, std::span<const ProfileEntry> entries,
                         const char* path) {
  if (section == nullptr || entries.empty() || path == nullptr || path[0] == '\0') return false;
  try {
    const std::string sectionName(trim(section));
    if (!profile_rules::validEntries(sectionName, entries)) return false;
    std::string systemName;
    std::string full;
    if (!profileFile(path, systemName, full)) return false;
    const std::lock_guard<std::mutex> lock(writeLock());
    FileState state;
    DWORD attributes = 0;
    // Checked before the lock too (and again under it, by writeAll), so that
    // a refused file gets no lock file.
    if (!writableProfile(full, state, attributes)) return false;
    const ProfileLock fileLock(full, systemName.c_str());
    if (!fileLock.held()) return false;
    return writeAll(sectionName, entries, systemName, full);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
