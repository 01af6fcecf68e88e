// SPDX-License-Identifier: Apache-2.0
// Files are opened through the native create service, NtCreateFile, with the
// Win32 open semantics the library needs re-created on top of it; everything
// else uses the ordinary Win32 file calls.
#include <windows.h>
// These need the types windows.h declares.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/file_lock_protocol.h"
#include "platform/random.h"

namespace seclabel::platform {

struct OpenFile {
  HANDLE handle;
};

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlAnsiStringToUnicodeStringFn = NTSTATUS(NTAPI*)(PUNICODE_STRING, PCANSI_STRING, BOOLEAN);
using RtlDosPathNameToNtPathNameFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using RtlFreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
using RtlFreeHeapFn = BOOLEAN(NTAPI*)(PVOID, ULONG, PVOID);

// Resolved from the already loaded ntdll on first use and kept for the life of
// the process. Threads racing here store the same addresses; each is atomic,
// so no thread reads a torn one, and NtCreateFile is stored last.
std::atomic<NtCreateFileFn> ntCreateFile{nullptr};
std::atomic<RtlAnsiStringToUnicodeStringFn> rtlAnsiStringToUnicodeString{nullptr};
std::atomic<RtlDosPathNameToNtPathNameFn> rtlDosPathNameToNtPathName{nullptr};
std::atomic<RtlFreeUnicodeStringFn> rtlFreeUnicodeString{nullptr};
std::atomic<RtlFreeHeapFn> rtlFreeHeap{nullptr};

template <typename Fn>
void resolve(HMODULE ntdll, const char* name, std::atomic<Fn>& entry) {
  entry.store(reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name))));
}

void resolveNativeServices() {
  HMODULE ntdll = GetModuleHandleA("ntdll");
  if (ntdll == nullptr) return;
  resolve(ntdll, "RtlAnsiStringToUnicodeString", rtlAnsiStringToUnicodeString);
  resolve(ntdll, "RtlDosPathNameToNtPathName_U", rtlDosPathNameToNtPathName);
  resolve(ntdll, "RtlFreeUnicodeString", rtlFreeUnicodeString);
  resolve(ntdll, "RtlFreeHeap", rtlFreeHeap);
  // Last, so that a resolved NtCreateFile implies the other four were looked up.
  resolve(ntdll, "NtCreateFile", ntCreateFile);
}

// Native create dispositions (FILE_CREATE ... FILE_OVERWRITE), by Win32
// disposition.
bool nativeDisposition(DWORD disposition, ULONG& native) {
  switch (disposition) {
    case CREATE_NEW:
      native = 2;  // FILE_CREATE
      return true;
    case CREATE_ALWAYS:
      native = 5;  // FILE_OVERWRITE_IF
      return true;
    case OPEN_EXISTING:
      native = 1;  // FILE_OPEN
      return true;
    case OPEN_ALWAYS:
      native = 3;  // FILE_OPEN_IF
      return true;
    case TRUNCATE_EXISTING:
      native = 4;  // FILE_OVERWRITE
      return true;
    default:
      return false;
  }
}

// Create options for the Win32 flags; may add DELETE to `access`.
ULONG createOptions(DWORD flags, DWORD& access) {
  ULONG options = 0;
  if ((flags & FILE_FLAG_OVERLAPPED) == 0) options |= 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
  if (flags & FILE_FLAG_WRITE_THROUGH) options |= 0x2;       // FILE_WRITE_THROUGH
  if (flags & FILE_FLAG_NO_BUFFERING) options |= 0x8;        // FILE_NO_INTERMEDIATE_BUFFERING
  if (flags & FILE_FLAG_RANDOM_ACCESS) options |= 0x800;     // FILE_RANDOM_ACCESS
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) options |= 0x4;     // FILE_SEQUENTIAL_ONLY
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) {
    options |= 0x1000;  // FILE_DELETE_ON_CLOSE
    access |= DELETE;
  }
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
    options |= 0x40;  // FILE_NON_DIRECTORY_FILE
  } else if (access & GENERIC_ALL) {
    options |= 0x4400;  // FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REMOTE_INSTANCE
  } else {
    if (access & GENERIC_READ) options |= 0x4000;  // FILE_OPEN_FOR_BACKUP_INTENT
    if (access & GENERIC_WRITE) options |= 0x400;  // FILE_OPEN_REMOTE_INSTANCE
  }
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) options |= 0x200000;  // FILE_OPEN_REPARSE_POINT
  if (flags & FILE_FLAG_OPEN_NO_RECALL) options |= 0x400000;      // FILE_OPEN_NO_RECALL
  return options;
}

HANDLE nativeCreateFileW(const wchar_t* path, DWORD access, DWORD share,
                         SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                         HANDLE /*templateFile*/) {
  if (path == nullptr || path[0] == L'\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ULONG native = 0;
  if (!nativeDisposition(disposition, native)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const ULONG options = createOptions(flags, access);
  const ULONG attributes = flags & 0x3FA7;
  access |= SYNCHRONIZE | FILE_READ_ATTRIBUTES;

  UNICODE_STRING name{};
  if (!rtlDosPathNameToNtPathName(path, &name, nullptr, nullptr)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;  // 24 bytes on this target
  object.RootDirectory = nullptr;
  object.ObjectName = &name;
  object.SecurityQualityOfService = nullptr;
  object.Attributes = 0;
  if (security != nullptr) {
    if (security->bInheritHandle) object.Attributes |= 2;  // OBJ_INHERIT
    object.SecurityDescriptor = security->lpSecurityDescriptor;
  }
  if ((flags & FILE_FLAG_POSIX_SEMANTICS) == 0) object.Attributes |= OBJ_CASE_INSENSITIVE;

  HANDLE handle = INVALID_HANDLE_VALUE;
  IO_STATUS_BLOCK status{};
  const NTSTATUS result = ntCreateFile(&handle, access, &object, &status, nullptr, attributes,
                                       share, native, options, nullptr, 0);
  rtlFreeHeap(GetProcessHeap(), 0, name.Buffer);
  if (result < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return handle;
}

HANDLE nativeCreateFileA(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (ntCreateFile == nullptr) resolveNativeServices();
  if (ntCreateFile == nullptr || rtlAnsiStringToUnicodeString == nullptr ||
      rtlDosPathNameToNtPathName == nullptr || rtlFreeUnicodeString == nullptr ||
      rtlFreeHeap == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  if (path == nullptr) path = "";
  ANSI_STRING narrow{};
  const size_t length = lstrlenA(path);
  narrow.Length = static_cast<USHORT>(length);
  narrow.MaximumLength = static_cast<USHORT>(length + 1);
  narrow.Buffer = const_cast<char*>(path);
  UNICODE_STRING wide{};
  // The allocated wide text ends in a zero (its maximum length leaves room).
  if (rtlAnsiStringToUnicodeString(&wide, &narrow, TRUE) < 0) return INVALID_HANDLE_VALUE;
  const HANDLE handle =
      nativeCreateFileW(wide.Buffer, access, share, security, disposition, flags, templateFile);
  rtlFreeUnicodeString(&wide);
  return handle;
}

// `path` in the form that the wide Win32 file calls take at any length
// (\\?\C:\..., \\?\UNC\server\...), made by the same conversion as the
// one NtCreateFile opens files by, so that a side file can be reached
// wherever its file can. False when the path cannot be converted.
bool extendedPath(const char* path, std::wstring& extended) {
  if (ntCreateFile == nullptr) resolveNativeServices();
  if (path == nullptr || path[0] == '\0' || ntCreateFile == nullptr ||
      rtlAnsiStringToUnicodeString == nullptr || rtlDosPathNameToNtPathName == nullptr ||
      rtlFreeUnicodeString == nullptr || rtlFreeHeap == nullptr) {
    return false;
  }
  ANSI_STRING narrow{};
  const size_t length = lstrlenA(path);
  if (length >= 0xFFFF) return false;
  narrow.Length = static_cast<USHORT>(length);
  narrow.MaximumLength = static_cast<USHORT>(length + 1);
  narrow.Buffer = const_cast<char*>(path);
  UNICODE_STRING wide{};
  if (rtlAnsiStringToUnicodeString(&wide, &narrow, TRUE) < 0) return false;
  UNICODE_STRING name{};
  const bool converted = rtlDosPathNameToNtPathName(wide.Buffer, &name, nullptr, nullptr) != FALSE;
  rtlFreeUnicodeString(&wide);
  if (!converted) return false;
  extended.assign(name.Buffer, name.Length / sizeof(wchar_t));
  rtlFreeHeap(GetProcessHeap(), 0, name.Buffer);
  // The NT form begins \??\; the Win32 form of the same name begins \\?\.
  if (extended.size() < 4 || extended.compare(0, 4, L"\\??\\") != 0) return false;
  extended[1] = L'\\';
  return true;
}

FileHandle wrap(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  auto* file = new (std::nothrow) OpenFile{handle};
  if (file == nullptr) CloseHandle(handle);
  return file;
}

// Positions the file at `offset`, both halves of it.
bool seekTo(HANDLE handle, uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD low =
      SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

}  // namespace

FileHandle openFileByMode(const char* path, OpenMode mode) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case OpenMode::CreateReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::ReadExisting:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::ReadWriteExisting:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      break;
    default:
      return nullptr;
  }
  return wrap(nativeCreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int64_t readAt(FileHandle file, void* buffer, uint32_t count, uint64_t offset) {
  if (file == nullptr || buffer == nullptr) return kReadFailed;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;  // beyond any end
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (!seekTo(file->handle, offset + done)) return kReadFailed;
    DWORD got = 0;
    if (!ReadFile(file->handle, out + done, count - done, &got, nullptr)) {
      // A pipe whose writer has gone reports its end this way.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return kReadFailed;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool isRegularFile(FileHandle file) {
  if (file == nullptr || GetFileType(file->handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file->handle, &info) != FALSE &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Access to a new file follows its folder's access list on Windows; there are
// no permission bits to carry over.
FileHandle createFileLike(const char* path, FileHandle model) {
  return model != nullptr ? openFileByMode(path, OpenMode::CreateReadWrite) : nullptr;
}

uint32_t writeAt(FileHandle file, const void* buffer, uint32_t count, uint64_t offset) {
  if (file == nullptr || buffer == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  const auto* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (!seekTo(file->handle, offset + done)) break;
    DWORD put = 0;
    if (!WriteFile(file->handle, in + done, count - done, &put, nullptr) || put == 0) break;
    done += put;
  }
  return done;
}

uint64_t fileSize64(FileHandle file) {
  if (file == nullptr) return 0;
  DWORD high = 0;
  const DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool truncateFile(FileHandle file, uint64_t size) {
  if (file == nullptr || size > static_cast<uint64_t>(INT64_MAX)) return false;
  return seekTo(file->handle, size) && SetEndOfFile(file->handle) != FALSE;
}

// Windows starts writing cached data on its own; there is nothing to ask for.
void startWriteback(FileHandle, uint64_t, uint64_t) {}

bool flushFile(FileHandle file) { return file != nullptr && FlushFileBuffers(file->handle); }

void closeFile(FileHandle file) {
  if (file == nullptr) return;
  CloseHandle(file->handle);
  delete file;
}

FileHandle createNewFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Access to the new file follows the folder's access list, which on Windows
  // is what keeps a user's files to that user. Shared for deletion too, so
  // that the file can be renamed into place while it is still open (and
  // locked), as a POSIX rename allows.
  return wrap(nativeCreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

namespace {

OVERLAPPED rangeStart(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

// Byte-range locks of LockFileEx are mandatory for the data they cover; the
// protocol locks only bytes far beyond any data, so reads and writes through
// other handles are never blocked, as on POSIX.
RangeLock tryLockRange(FileHandle file, uint64_t offset, uint64_t length, LockKind kind) {
  if (file == nullptr || length == 0) return RangeLock::Failed;
  OVERLAPPED where = rangeStart(offset);
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(file->handle, flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                 static_cast<DWORD>(length >> 32), &where) != FALSE) {
    return RangeLock::Locked;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? RangeLock::Busy : RangeLock::Failed;
}

void unlockRange(FileHandle file, uint64_t offset, uint64_t length) {
  if (file == nullptr || length == 0) return;
  OVERLAPPED where = rangeStart(offset);
  UnlockFileEx(file->handle, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
               static_cast<DWORD>(length >> 32), &where);
}

FileHandle createUnpublishedFile(const char* path, std::string& temporaryName) {
  temporaryName.clear();
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Windows has no unnamed files: a unique name beside `path`.
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint8_t bytes[8];
    if (!fillRandom(bytes, sizeof bytes)) return nullptr;
    std::string name = path;
    name += '.';
    for (const uint8_t byte : bytes) {
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
    name += ".tmp";
    if (FileHandle file = createNewFile(name.c_str()); file != nullptr) {
      temporaryName = std::move(name);
      return file;
    }
  }
  return nullptr;
}

bool publishFile(FileHandle file, const std::string& temporaryName, const char* path) {
  std::wstring from, to;
  if (file == nullptr || temporaryName.empty() || !extendedPath(temporaryName.c_str(), from)) {
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced. The
  // file was created shared for deletion, so it is renamed while open.
  const bool moved = extendedPath(path, to) &&
                     MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!moved) DeleteFileW(from.c_str());
  return moved;
}

// Those builds took the lock byte exclusively on each side file they wrote.
bool sideFileInUseByEarlierBuild(FileHandle sideFile) {
  if (sideFile == nullptr) return false;
  if (tryLockRange(sideFile, kLockByteOffset, 1, LockKind::Exclusive) != RangeLock::Locked) {
    return true;
  }
  unlockRange(sideFile, kLockByteOffset, 1);
  return false;
}

FileHandle openSideFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // The link itself is opened, never what it points to, and then refused.
  std::wstring name;
  if (!extendedPath(path, name)) return nullptr;
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1 || GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return wrap(handle);
}

namespace {

// The owner of the file behind `handle`, held by `descriptor` (released by the
// caller with LocalFree); null when unknown.
PSID ownerOf(HANDLE handle, PSECURITY_DESCRIPTOR& descriptor) {
  PSID owner = nullptr;
  descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return owner;
}

// The calling thread's or process's user, held in `buffer`; null when unknown.
PSID callerSid(std::vector<uint8_t>& buffer) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return nullptr;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size, 0);
  const bool ok =
      size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

}  // namespace

SideFileOwner sideFileOwner(FileHandle sideFile, FileHandle file) {
  if (sideFile == nullptr || file == nullptr) return SideFileOwner::Other;
  SideFileOwner result = SideFileOwner::Other;
  PSECURITY_DESCRIPTOR sideDescriptor = nullptr, fileDescriptor = nullptr;
  const PSID sideOwner = ownerOf(sideFile->handle, sideDescriptor);
  const PSID fileOwner = ownerOf(file->handle, fileDescriptor);
  std::vector<uint8_t> caller;
  const PSID callerUser = callerSid(caller);
  if (sideOwner != nullptr && IsValidSid(sideOwner)) {
    if (callerUser != nullptr && EqualSid(sideOwner, callerUser)) {
      result = SideFileOwner::Caller;
    } else if (fileOwner != nullptr && EqualSid(sideOwner, fileOwner)) {
      result = SideFileOwner::FileOwner;
    }
  }
  if (sideDescriptor != nullptr) LocalFree(sideDescriptor);
  if (fileDescriptor != nullptr) LocalFree(fileDescriptor);
  return result;
}

// Through the wide calls, which have no MAX_PATH limit, so that a path the
// file opens at also resolves.
bool resolvePath(const char* path, std::string& resolved) {
  if (path == nullptr || path[0] == '\0') return false;
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), wideLength) != wideLength) return false;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  BOOL lossy = FALSE;
  const int narrowLength =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, full.c_str(), static_cast<int>(length),
                          nullptr, 0, nullptr, &lossy);
  if (narrowLength <= 0 || lossy) return false;
  resolved.assign(static_cast<size_t>(narrowLength), '\0');
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, full.c_str(), static_cast<int>(length),
                             resolved.data(), narrowLength, nullptr, &lossy) == narrowLength &&
         !lossy;
}

bool removeFile(const char* path) {
  std::wstring name;
  return extendedPath(path, name) && DeleteFileW(name.c_str()) != FALSE;
}

bool fileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::wstring name;
  if (!extendedPath(path, name)) return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk; folder entries need no step of their own.
bool syncFolderOf(const char* path) { return path != nullptr; }

bool fileIdentityOf(FileHandle file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == nullptr || GetFileInformationByHandle(file->handle, &info) == FALSE) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// A file being deleted keeps its name until its last handle closes.
bool hasNoName(FileHandle) { return false; }

bool fileIdentity(const char* path, FileIdentity& identity) {
  if (path == nullptr || path[0] == '\0') return false;
  std::wstring name;
  if (!extendedPath(path, name)) return false;
  HANDLE handle =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace seclabel::platform
