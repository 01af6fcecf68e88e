// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <thread>

#include "file_system.h"
#include "interrupt_cleanup.h"
#include "system_error_win32.h"
#include "wide_path/wide_path_win32.h"

namespace seclabel::tool::system {

// System messages end in a full stop and a line break, which would break up the sentence a caller
// builds: "Access is denied.\r\n" becomes "Access is denied". A code without a message gives n =
// 0, so 5 would read "error 5". Inserts are ignored because no arguments are passed for them.
std::string reason(DWORD error) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}

namespace {

std::string lastReason() { return reason(GetLastError()); }

bool writeAll(HANDLE handle, const char* bytes, size_t count, std::string& error) {
  while (count > 0) {
    // WriteFile takes a 32-bit count. Without the cap, a count of 5 GiB would be cut to 1 GiB by
    // the cast; with it, the loop goes round at least five times.
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!WriteFile(handle, bytes, chunk, &put, nullptr) || put == 0) {
      error = lastReason();
      return false;
    }
    bytes += put;
    count -= put;
  }
  return true;
}

// Joins the process id and the performance counter in hexadecimal, so process 6700 gives a name
// starting "1a2c". This only makes clashes rare; exclusive creation by the callers is what rules
// them out.
std::string randomSuffix() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  char text[64];
  std::snprintf(text, sizeof text, "%lx%llx", GetCurrentProcessId(),
                static_cast<unsigned long long>(counter.QuadPart));
  return text;
}

// A temporary file of the user's own, in the user's temporary folder. The
// library must open it by name while it lives, and the library's opens do
// not share deletion, so it cannot be delete-on-close: it is removed when
// this object goes, and on interruption.
class TemporaryFile final : public AnonymousFile {
 public:
  TemporaryFile(HANDLE handle, std::string path)
      : handle_(handle), path_(std::move(path)), slot_(registerTemporary(path_)) {}
  ~TemporaryFile() override {
    CloseHandle(handle_);
    DeleteFileW(wide_path::widePath(path_).c_str());
    unregisterTemporary(slot_);
  }
  const std::string& path() const override { return path_; }

  bool fillFromStandardInput(std::string& error) override {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char chunk[64 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
        // A pipe whose writer has closed its end reports this error instead of a read of 0 bytes,
        // so it counts as the normal end of input.
        if (GetLastError() == ERROR_BROKEN_PIPE) return true;
        error = lastReason();
        return false;
      }
      if (got == 0) return true;
      if (!writeAll(handle_, chunk, got, error)) return false;
    }
  }

  bool copyToStandardOutput(std::string& error) override {
    LARGE_INTEGER start{};
    // Writing through this handle leaves its position at the end of what was written, so without
    // the rewind the copy would miss that content.
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) {
      error = lastReason();
      return false;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char chunk[64 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(handle_, chunk, sizeof chunk, &got, nullptr)) {
        error = lastReason();
        return false;
      }
      if (got == 0) return true;
      if (!writeAll(out, chunk, got, error)) return false;
    }
  }

 private:
  HANDLE handle_;
  // Must stay declared before slot_, whose initializer registers path_: members are initialized in
  // order of declaration.
  std::string path_;
  int slot_;
};

}  // namespace

PathInfo inspect(const std::string& path) {
  PathInfo info;
  HANDLE handle = CreateFileW(wide_path::widePath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    info.error = lastReason();
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  const bool known = GetFileInformationByHandle(handle, &data) != FALSE;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!known) {
    info.kind = Kind::Other;
    return info;
  }
  info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder
              : type == FILE_TYPE_DISK                                ? Kind::Regular
                                                                      : Kind::Other;
  info.id = FileId{data.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.changed =
      static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime);
  return info;
}

namespace {

bool streamId(DWORD which, FileId& id) {
  HANDLE stream = GetStdHandle(which);
  BY_HANDLE_FILE_INFORMATION data{};
  // A console or a pipe has no file identity to compare, so only a stream redirected to or from a
  // disk file gets an id.
  if (GetFileType(stream) != FILE_TYPE_DISK || !GetFileInformationByHandle(stream, &data)) {
    return false;
  }
  id = FileId{data.dwVolumeSerialNumber,
              (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  return true;
}

}  // namespace

bool standardInputId(FileId& id) { return streamId(STD_INPUT_HANDLE, id); }
bool standardOutputId(FileId& id) { return streamId(STD_OUTPUT_HANDLE, id); }

bool canRead(const std::string& path, std::string& error) {
  HANDLE handle = CreateFileW(wide_path::widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastReason();
    return false;
  }
  CloseHandle(handle);
  return true;
}

// Access lists decide on Windows; the creation of the temporary file tells.
bool canCreateIn(const std::string&, std::string&) { return true; }

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  // Without a slash, "C:a.txt" gives "C:", the current folder of that drive, and "a.txt" gives
  // ".". A root keeps its slash: "C:\a.txt" gives "C:\", since "C:" alone would mean another
  // folder. "dir\a.txt" gives "dir".
  if (slash == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1)
                                                      : path.substr(0, slash);
}

// The colon counts as a separator here, so "C:a.txt" gives "a.txt".
std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t freeSpace(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide_path::widePath(folder).c_str(), &available, nullptr, nullptr))
    return -1;
  return static_cast<int64_t>(available.QuadPart);
}

std::string createPrivateFile(const std::string& folder, const std::string& base,
                              std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string privateFolder =
        folder + "\\." + base + "." + randomSuffix() + std::to_string(attempt) + ".seclabel-tmp";
    // Access follows the folder's access list, which keeps a user's files
    // to that user on Windows.
    if (!CreateDirectoryW(wide_path::widePath(privateFolder).c_str(), nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      error = lastReason();
      return {};
    }
    const std::string path = privateFolder + "\\" + base;
    HANDLE handle = CreateFileW(wide_path::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = lastReason();
      RemoveDirectoryW(wide_path::widePath(privateFolder).c_str());
      return {};
    }
    CloseHandle(handle);
    return path;
  }
  error = "no unique name was found";
  return {};
}

bool removePrivateFile(const std::string& path) {
  const bool removed =
      DeleteFileW(wide_path::widePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  releasePrivateFolder(path);
  return removed;
}

void releasePrivateFolder(const std::string& path) {
  RemoveDirectoryW(wide_path::widePath(folderOf(path)).c_str());
}

// Windows has no POSIX mode bits to carry over. This and setPermissions give neutral answers, so
// that Output::commit can run the same steps on both platforms.
uint32_t bitsLike(uint32_t) { return 0; }

bool setModified(const std::string& path, int64_t modified, std::string& error) {
  HANDLE file = CreateFileW(wide_path::widePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastReason();
    return false;
  }
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified) >> 32);
  const bool ok = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
  if (!ok) error = lastReason();
  CloseHandle(file);
  return ok;
}

bool setPermissions(const std::string&, uint32_t, std::string&) { return true; }

bool flushFile(const std::string& path, std::string& error) {
  HANDLE file = CreateFileW(wide_path::widePath(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastReason();
    return false;
  }
  const bool ok = FlushFileBuffers(file) != FALSE;
  if (!ok) error = lastReason();
  CloseHandle(file);
  return ok;
}

void flushFolder(const std::string&) {}

bool flushVolume(const std::string&) { return false; }

// Windows has no file without a name: outputs use createPrivateFile.
int createUnnamedFile(const std::string&, std::string&) { return -1; }
bool nameUnnamedFile(int, const std::string&, bool, bool, std::string& error) {
  error = "no unnamed files on this system";
  return false;
}
void closeUnnamedFile(int) {}

void startWritingBack(int) {}

bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error) {
  if (MoveFileExW(wide_path::widePath(from).c_str(), wide_path::widePath(to).c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  const DWORD code = GetLastError();
  error = !replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? "exists"
                                                                                  : reason(code);
  return false;
}

bool removeFile(const std::string& path) {
  return DeleteFileW(wide_path::widePath(path).c_str()) != FALSE;
}

bool seekFile(std::FILE* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

unsigned processorsAvailable() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

std::unique_ptr<AnonymousFile> AnonymousFile::create(std::string& error) {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n > MAX_PATH) {
    error = lastReason();
    return nullptr;
  }
  std::string base(folder, n);
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        base + "\\seclabel-" + randomSuffix() + std::to_string(attempt) + ".tmp";
    HANDLE handle = CreateFileW(wide_path::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<TemporaryFile>(handle, path);
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = lastReason();
  return nullptr;
}

void prepareStandardStreams() {
  // Text mode would turn "\n" into "\r\n" on output and take Ctrl-Z as the end of input. This
  // affects the C streams; the functions here that use raw handles do not pass through it.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool readStandardInput(std::string& bytes, size_t maxBytes, std::string& error) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return true;
      error = lastReason();
      return false;
    }
    if (got == 0) return true;
    // Subtracting keeps the sum from overflowing, but needs bytes to hold no more than maxBytes on
    // entry. With a limit of 100 and 60 bytes held, a read of 41 is refused.
    if (got > maxBytes - bytes.size()) {
      error = "more than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    bytes.append(chunk, got);
  }
}

bool writeStandardOutput(const void* bytes, size_t count, std::string& error) {
  return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<const char*>(bytes), count, error);
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  // The call succeeds only on a console handle, so a redirected stream gives false.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace seclabel::tool::system
