// SPDX-License-Identifier: Apache-2.0
// The engine's operating-system seam. Everything the engine needs from the
// system goes through these few functions; one source file per system
// implements them (platform_posix.cpp here, a Win32 file beside it). They take
// and return standard types only and never throw.
#ifndef SECLABEL_LABELENGINE_PLATFORM_H_
#define SECLABEL_LABELENGINE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace labelengine::platform {

// Outcome of a file operation.
enum class FileResult {
  kOk,
  kNotFound,  // the file (or a folder on its path) does not exist
  kExists,    // CreateFileIfAbsent: another file already holds the name
  kTooLarge,  // ReadSmallFile: the file holds more than the caller's capacity
  kIoError,   // anything else: permissions, not a regular file, short write, ...
};

// Fills out[0, n) with bytes from the system's cryptographic random source.
// Returns false when the source fails; out is then unspecified and must not be
// used.
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t n);

// The value of the environment variable LABEL_ENGINE_HOME when it is set and
// not empty (read on every call); false, with *home empty, otherwise.
[[nodiscard]] bool HomeVariable(std::string* home);

// The calling user's own folder for the engine's files, which no build step
// touches. POSIX: ${XDG_DATA_HOME:-$HOME/.local/share}/seclabel, where an
// XDG_DATA_HOME that is not an absolute path is ignored and, without an
// absolute HOME, the password database's home folder is used. Windows:
// %LOCALAPPDATA%\seclabel, or the shell's local application data folder
// (CSIDL_LOCAL_APPDATA) when the variable is missing or empty. The folder is
// named, not created. False, with *home empty, when no base folder is found.
[[nodiscard]] bool UserDataHome(std::string* home);

// The folder that holds the engine's own module file (the shared library, or
// the program the engine is linked into). False, with *folder empty, when the
// system cannot tell.
[[nodiscard]] bool ModuleFolder(std::string* folder);

// Creates the absolute path `folder` and each missing folder above it, for
// the owner only: mode 0700 on POSIX whatever the umask; on Windows the access
// list inherited from the parent (a folder in the user's profile is the
// user's). Existing folders are left as they are. True when `folder` is then a
// folder.
[[nodiscard]] bool MakePrivateFolders(const std::string& folder);

// False only when the system reports that nothing has the name: a file, a
// folder, a link (even a dangling one) or a name the system cannot look at
// all count as present.
[[nodiscard]] bool PathExists(const std::string& path);

// Writes a one-line note to the debugger output: OutputDebugStringA on
// Windows; elsewhere standard error, followed by a line break, only while the
// environment variable SECLABEL_DEBUG is set and not empty.
void DebugOutput(const char* message);

// dir joined with a file name by the system's separator.
std::string JoinPath(const std::string& dir, const char* name);

// Reads the whole regular file at path into buf[0, capacity) and sets *length.
// kTooLarge when the file holds more than capacity bytes; kNotFound when it
// does not exist. On any result other than kOk, *length is 0 and buf may hold
// part of the file (callers wipe it when it may hold secrets).
[[nodiscard]] FileResult ReadSmallFile(const std::string& path, uint8_t* buf, size_t capacity,
                                       size_t* length);

// What tells one state of a file from another without reading it: the
// file's device and number, its size and the times of its last modification
// and of its last change of any kind (content, name, links, permissions), to
// the nanosecond where the system keeps them.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds since the epoch
  int64_t changed = 0;   // nanoseconds since the epoch
  // The last change was at least the caller's settle time before now by the
  // system clock: a later change then shows as a later change time, even
  // where file times advance in coarse steps.
  bool settled = false;

  [[nodiscard]] bool same(const FileStamp& other) const {
    return device == other.device && file == other.file && size == other.size &&
           modified == other.modified && changed == other.changed;
  }
};

// The stamp of the file now named by path (links followed), settled when its
// last change is at least settleNanoseconds old. False when nothing can be
// looked at under the name, and on systems where the engine does not compare
// files this way (Windows): a caller then reads the file every time.
[[nodiscard]] bool StampFile(const std::string& path, int64_t settleNanoseconds, FileStamp* stamp);

// Creates path with exactly data[0, n), readable and writable by the owner
// only, and only if no file of that name exists: the bytes are written to a
// temporary file in the same folder, flushed to disk and then linked to the
// name without replacing. A concurrent creator therefore never sees a partial
// file and never has its file overwritten. kExists when the name was taken
// (the existing file is untouched). The temporary file is removed on every path.
[[nodiscard]] FileResult CreateFileIfAbsent(const std::string& path, const uint8_t* data, size_t n);

// Replaces (or creates) path with exactly data[0, n), owner-only, atomically:
// a reader sees either the old content or the new one, never a mix. The
// temporary file is removed on every path.
[[nodiscard]] FileResult ReplaceFile(const std::string& path, const uint8_t* data, size_t n);

// An exclusive lock held across processes (see LockExclusive); released by
// its destructor or Release(), and by the system when the process ends,
// however it ends. Movable, not copyable.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  [[nodiscard]] bool held() const { return handle_ != kNone; }
  void Release();

 private:
  friend FileResult LockExclusive(const std::string& path, uint32_t waitMilliseconds,
                                  FileLock* lock);
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // the descriptor, or the Windows handle, of the lock file
};

// Takes the exclusive lock of the lock file `path`, which is created (empty,
// owner-only) when missing and never replaced or removed. Files that are
// replaced by a rename cannot carry their own lock (a lock on the replaced
// file guards nothing once the name points elsewhere), so each such file has
// a lock file of its own beside it. POSIX: an open-file-description lock
// (fcntl F_OFD_SETLK) on the whole lock file; Windows: LockFileEx on its first
// byte. Either belongs to the open file, not the process: two locks taken in
// one process exclude each other as two processes do. Another holder is
// waited for at most waitMilliseconds, in short growing pauses. kOk with
// *lock held; kNotFound when the folder does not exist; kIoError when the
// wait ran out or for any other failure, with nothing held.
[[nodiscard]] FileResult LockExclusive(const std::string& path, uint32_t waitMilliseconds,
                                       FileLock* lock);

// For fault-injection tests only: `hook` is called with the name of each step
// of ReplaceFile and CreateFileIfAbsent (the temporary file created, written,
// flushed, put in place, the folder flushed) and after LockExclusive takes a
// lock, so that a test can end the process there. Null (the default) calls
// nothing. Set it while no other thread writes files.
using StepHook = void (*)(const char* step);
void SetStepHook(StepHook hook);

}  // namespace labelengine::platform

#endif  // SECLABEL_LABELENGINE_PLATFORM_H_
