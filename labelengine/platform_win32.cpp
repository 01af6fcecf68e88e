// SPDX-License-Identifier: Apache-2.0
// Win32 implementation of the engine's platform seam (see platform.h).
//
// Every path is narrow text in the ANSI code page, as getenv gives it, and
// reaches the system through the W calls in the form common/wide_path makes,
// which takes names of any length (the tool names the same files the same
// way). Names read from the system come back only when the code page holds
// them exactly.
//
// Owner-only access is best effort on Windows: the engine's files are created
// with the default access list they inherit from their folder (the engine
// home), which for a folder inside the user's profile already keeps them to
// that user and the administrators. No access list of their own is set.
#include <windows.h>
// These need the types windows.h declares.
#include <bcrypt.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform.h"
#include "wide_path/wide_path_win32.h"

// windows.h names ReplaceFile as a macro for its own function.
#undef ReplaceFile

namespace labelengine::platform {
namespace {

// Closes a handle on every path.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!valid()) return true;
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

std::atomic<StepHook> g_stepHook{nullptr};

void StepDone(const char* step) {
  if (const StepHook hook = g_stepHook.load()) hook(step);
}

using seclabel::wide_path::widePath;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool WriteAll(HANDLE file, const uint8_t* data, size_t n) {
  while (n > 0) {
    const DWORD part = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(file, data, part, &written, nullptr) || written == 0) return false;
    data += written;
    n -= written;
  }
  return true;
}

// Writes data to a fresh temporary file next to path and flushes it. Returns
// its name, or an empty string on failure (nothing left behind); *error then
// holds the system's error code.
std::string WriteTemporary(const std::string& path, const uint8_t* data, size_t n, DWORD* error) {
  *error = ERROR_GEN_FAILURE;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t r[8];
    if (!RandomBytes(r, sizeof r)) return std::string();
    char suffix[40];
    snprintf(suffix, sizeof suffix, ".tmp.%lu.%02x%02x%02x%02x%02x%02x%02x%02x",
             static_cast<unsigned long>(GetCurrentProcessId()), r[0], r[1], r[2], r[3], r[4], r[5],
             r[6], r[7]);
    std::string temp = path + suffix;
    const std::wstring wideTemp = widePath(temp);
    if (wideTemp.empty()) {
      *error = ERROR_INVALID_NAME;  // text the code page does not hold
      return std::string();
    }
    Handle file(CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      *error = GetLastError();
      if (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) continue;
      return std::string();
    }
    StepDone("created");
    bool ok = WriteAll(file.get(), data, n);
    if (ok) StepDone("written");
    ok = ok && FlushFileBuffers(file.get());
    if (ok) StepDone("flushed");
    ok = ok && file.Close();
    if (!ok) {
      *error = GetLastError();
      file.Close();
      DeleteFileW(wideTemp.c_str());
      return std::string();
    }
    StepDone("closed");
    return temp;
  }
  return std::string();
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    const ULONG part = n > 0x10000000u ? 0x10000000u : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += part;
    n -= part;
  }
  return true;
}

bool HomeVariable(std::string* home) {
  home->clear();
  const char* env = ::getenv("LABEL_ENGINE_HOME");
  if (env == nullptr || env[0] == '\0') return false;
  home->assign(env);
  return true;
}

bool UserDataHome(std::string* home) {
  home->clear();
  std::string base;
  if (const char* env = ::getenv("LOCALAPPDATA"); env != nullptr && env[0] != '\0') {
    base = env;
  } else {
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) !=
        S_OK) {
      return false;
    }
    std::optional<std::string> text = seclabel::wide_path::ansiText(folder);
    if (!text || text->empty()) return false;
    base = *std::move(text);
  }
  home->assign(JoinPath(base, "seclabel"));
  return true;
}

bool ModuleFolder(std::string* folder) {
  folder->clear();
  // Any address inside this module names the module (the DLL, or the program
  // the engine is linked into).
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleFolder), &module)) {
    return false;
  }
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return false;
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    if (wide.size() >= 32768) return false;
    wide.resize(wide.size() * 2);
  }
  // A folder whose name the code page cannot hold exactly cannot be named
  // (the A call would give a best-fit name of another folder).
  std::optional<std::string> text = seclabel::wide_path::ansiText(wide);
  if (!text) return false;
  const std::string& file = *text;
  const size_t slash = file.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  // A drive's root keeps its separator ("C:\").
  folder->assign(file, 0, slash == 2 && file[1] == ':' ? slash + 1 : slash);
  return true;
}

bool MakePrivateFolders(const std::string& folder) {
  // The first folder that may be made: the one after the root.
  const size_t from = seclabel::wide_path::rootLength(folder);
  if (from == 0) return false;  // not an absolute path
  for (size_t end = folder.find_first_of("\\/", from);;
       end = folder.find_first_of("\\/", end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (!prefix.empty() && !IsSeparator(prefix.back())) {
      const std::wstring wide = widePath(prefix);
      if (wide.empty()) return false;
      if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES &&
          !CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
    }
    if (end == std::string::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(widePath(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) {
  const std::wstring wide = widePath(path);
  // Text the code page does not hold is a name the system cannot look at.
  if (wide.empty()) return !path.empty();
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES || !NotFound(GetLastError());
}

void DebugOutput(const char* message) {
  if (message != nullptr) OutputDebugStringA(message);
}

std::string JoinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && IsSeparator(dir.back())) return dir + name;
  return dir + "\\" + name;
}

FileResult ReadSmallFile(const std::string& path, uint8_t* buf, size_t capacity, size_t* length) {
  *length = 0;
  // FILE_SHARE_DELETE: a reader never makes another process's ReplaceFile of
  // the same name fail; it goes on reading the file it opened.
  const std::wstring wide = widePath(path);
  if (wide.empty()) return FileResult::kIoError;
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return NotFound(GetLastError()) ? FileResult::kNotFound : FileResult::kIoError;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileResult::kIoError;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return FileResult::kIoError;
  if (static_cast<unsigned long long>(size.QuadPart) > capacity) return FileResult::kTooLarge;
  size_t total = 0;
  for (;;) {
    if (total == capacity) {
      // Full: one more byte means the file grew beyond the capacity.
      uint8_t extra;
      DWORD got = 0;
      if (!ReadFile(file.get(), &extra, 1, &got, nullptr)) return FileResult::kIoError;
      if (got > 0) return FileResult::kTooLarge;
      break;
    }
    const size_t left = capacity - total;
    const DWORD part = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file.get(), buf + total, part, &got, nullptr)) return FileResult::kIoError;
    if (got == 0) break;
    total += got;
  }
  *length = total;
  return FileResult::kOk;
}

bool StampFile(const std::string& /*path*/, int64_t /*settleNanoseconds*/, FileStamp* stamp) {
  *stamp = FileStamp{};
  return false;  // the keystore is read for every key
}

FileResult CreateFileIfAbsent(const std::string& path, const uint8_t* data, size_t n) {
  DWORD error = 0;
  const std::string temp = WriteTemporary(path, data, n, &error);
  if (temp.empty()) return NotFound(error) ? FileResult::kNotFound : FileResult::kIoError;
  // Without MOVEFILE_REPLACE_EXISTING the rename never replaces a file.
  FileResult result = FileResult::kOk;
  const std::wstring wideTemp = widePath(temp);
  if (!MoveFileExW(wideTemp.c_str(), widePath(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    result = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? FileResult::kExists
                                                                         : FileResult::kIoError;
    DeleteFileW(wideTemp.c_str());
  }
  // MOVEFILE_WRITE_THROUGH: the move is on the disk when the call returns.
  if (result == FileResult::kOk) StepDone("in place");
  return result;
}

FileResult ReplaceFile(const std::string& path, const uint8_t* data, size_t n) {
  DWORD error = 0;
  const std::string temp = WriteTemporary(path, data, n, &error);
  if (temp.empty()) return NotFound(error) ? FileResult::kNotFound : FileResult::kIoError;
  const std::wstring wideTemp = widePath(temp);
  if (!MoveFileExW(wideTemp.c_str(), widePath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(wideTemp.c_str());
    return FileResult::kIoError;
  }
  StepDone("in place");
  return FileResult::kOk;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED where{};
  UnlockFileEx(file, 0, 1, 0, &where);
  CloseHandle(file);
  handle_ = kNone;
}

FileResult LockExclusive(const std::string& path, uint32_t waitMilliseconds, FileLock* lock) {
  lock->Release();
  // Every sharing mode: the lock, not the opening, is what excludes.
  const std::wstring wide = widePath(path);
  if (wide.empty()) return FileResult::kIoError;
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return NotFound(GetLastError()) ? FileResult::kNotFound : FileResult::kIoError;
  }
  lock->handle_ = reinterpret_cast<intptr_t>(file);
  if (GetFileType(file) != FILE_TYPE_DISK) {
    lock->Release();
    return FileResult::kIoError;
  }
  const ULONGLONG deadline = GetTickCount64() + waitMilliseconds;
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED where{};  // offset 0: the first byte
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      break;
    }
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || now >= deadline) {
      lock->Release();
      return FileResult::kIoError;
    }
    const ULONGLONG left = deadline - now;
    Sleep(left < pause ? static_cast<DWORD>(left) : pause);
    if (pause < 20) pause *= 2;
  }
  StepDone("locked");
  return FileResult::kOk;
}

void SetStepHook(StepHook hook) { g_stepHook.store(hook); }

}  // namespace labelengine::platform
