// SPDX-License-Identifier: Apache-2.0
// File access at 64-bit offsets. Every read and write names its offset; no
// caller relies on a file position, and nothing is buffered here.
#ifndef SECLABEL_CORE_PLATFORM_FILE_ACCESS_H_
#define SECLABEL_CORE_PLATFORM_FILE_ACCESS_H_

#include <cstdint>
#include <string>

namespace seclabel::platform {

// An open file, or null when none is open.
struct OpenFile;
using FileHandle = OpenFile*;

// The three ways the library opens files. Other processes may read and write a
// file while it is open in any mode.
enum class OpenMode : int32_t {
  CreateReadWrite = 0,    // read and write; a new empty file, an existing one is truncated
  ReadExisting = 1,       // read only; fails when the file does not exist
  ReadWriteExisting = 2,  // read and write; fails when the file does not exist
};

// Opens `path` (narrow text, passed to the system unchanged) in `mode`.
// Returns null for a null or empty path, a mode outside the three above, a
// path naming a folder, or any failure of the system. Created files get the
// normal attributes (0666 before the umask on POSIX).
[[nodiscard]] FileHandle openFileByMode(const char* path, OpenMode mode);

// Reads up to `count` bytes at `offset` into `buffer`, retrying short system
// reads, and returns the number read: fewer than `count` only where the file
// ends (0 at or beyond its end), or kReadFailed when the system reports a
// failure (a pipe, a device error, a null handle): a failed read is never
// taken for the end of the file.
constexpr int64_t kReadFailed = -1;
[[nodiscard]] int64_t readAt(FileHandle file, void* buffer, uint32_t count, uint64_t offset);

// True when `file` is a regular file (not a pipe, device, socket or folder).
[[nodiscard]] bool isRegularFile(FileHandle file);

// Creates `path` as CreateReadWrite does, except that a file created new is
// no more open than `model`: it gets the permission bits of `model`, further
// restricted by the umask (on Windows, the platform's defaults). An existing
// file keeps its own. Null on failure.
[[nodiscard]] FileHandle createFileLike(const char* path, FileHandle model);

// Writes `count` bytes from `buffer` at `offset`, retrying short system
// writes, and returns the number written; anything other than `count` is a
// failure (0 when positioning or writing fails at once).
[[nodiscard]] uint32_t writeAt(FileHandle file, const void* buffer, uint32_t count,
                               uint64_t offset);

// The file's size in bytes; 0 when it cannot be read.
[[nodiscard]] uint64_t fileSize64(FileHandle file);

// Shortens or extends the file to `size` bytes. False on failure.
[[nodiscard]] bool truncateFile(FileHandle file, uint64_t size);

// Makes the file's data and size durable before returning. False on failure.
[[nodiscard]] bool flushFile(FileHandle file);

// Asks the system to start writing `length` bytes at `offset` to the disk
// without waiting, so that a later flushFile has less left to do. A hint
// only: it changes no data and reports nothing.
void startWriteback(FileHandle file, uint64_t offset, uint64_t length);

// Closes the file. Null is ignored.
void closeFile(FileHandle file);

// Creates `path` as a new empty file open for reading and writing, readable
// and writable by its owner only. Null when it exists already or cannot be
// created.
[[nodiscard]] FileHandle createNewFile(const char* path);

// Creates a new, empty file, open for reading and writing, readable and
// writable by its owner only, that is to be published under `path` once it
// is whole (publishFile): until then it is not under that name, so nobody
// sees it there half-written. It has no name at all where the system allows
// (then `temporaryName` is empty, and the file vanishes with the process
// unless published); otherwise a unique temporary name beside `path`, which
// is stored in `temporaryName`. Null when no such file can be made there.
[[nodiscard]] FileHandle createUnpublishedFile(const char* path, std::string& temporaryName);

// Gives the file made by createUnpublishedFile the name `path`, only if no
// file has that name (never replacing one), and drops its temporary name,
// whether or not the publication succeeded. True when it is now at `path`.
[[nodiscard]] bool publishFile(FileHandle file, const std::string& temporaryName, const char* path);

// True when a running operation of an earlier build of the library holds
// the side file `sideFile` (those builds locked each side file they wrote
// while they worked on it: POSIX flock, Windows the lock byte of the lock
// protocol). Leaves no lock behind.
[[nodiscard]] bool sideFileInUseByEarlierBuild(FileHandle sideFile);

// How a file is locked: shared among readers, exclusive for one writer.
enum class LockKind : int32_t { Shared = 0, Exclusive = 1 };

// Locks the whole of `file` as `kind`, waiting up to `waitMilliseconds` while
// another handle holds a conflicting lock, by the protocol written once in
// file_lock_protocol.cpp (the same bytes on every system). The lock is
// advisory: it keeps out only others who lock, never blocks a read or write
// of the data, and works between two handles of one process as between
// processes. It goes with the handle: closing it, or the end of the process,
// releases it. A writer that waits keeps new readers out, so that readers in
// turn cannot starve it. An exclusive lock needs a file open for writing.
// False when the lock was not obtained in time, or on failure.
[[nodiscard]] bool lockFile(FileHandle file, LockKind kind, uint32_t waitMilliseconds);

// Opens the existing file `path` for reading and writing as a side file of
// the library's (one it made for another file): without following a symbolic
// link at `path`. Null when `path` is absent or a link, names anything but a
// regular file, the file has other hard links, or it cannot be opened.
[[nodiscard]] FileHandle openSideFile(const char* path);

// Who owns a side file, seen from the file it was made for.
enum class SideFileOwner : int32_t {
  Caller = 0,     // the calling user (who may also remove it)
  FileOwner = 1,  // the owner of the file it was made for, not the caller
  Other = 2,      // anyone else, or it cannot be told
};
SideFileOwner sideFileOwner(FileHandle sideFile, FileHandle file);

// The absolute path of the file `path` names, with symbolic links and "." and
// ".." resolved where the platform has them. False when it cannot be resolved.
[[nodiscard]] bool resolvePath(const char* path, std::string& resolved);

// Removes the file `path`. False when it could not be removed (a missing file
// included).
[[nodiscard]] bool removeFile(const char* path);

// True when `path` names an existing file.
[[nodiscard]] bool fileExists(const char* path);

// Makes the folder entry changes for `path` (a creation, rename or removal)
// durable. True where the platform needs no such step.
[[nodiscard]] bool syncFolderOf(const char* path);

// Identity of a file on its volume: two paths name the same file exactly when
// their identities are equal (device and inode; volume serial and file index).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Stores the identity of the existing file `path` and returns true; false when
// the path does not name an existing file that can be examined.
[[nodiscard]] bool fileIdentity(const char* path, FileIdentity& identity);

// The identity of the open `file`; false when it cannot be examined.
[[nodiscard]] bool fileIdentityOf(FileHandle file, FileIdentity& identity);

// True when the open `file` is known to be in no folder at all: made without
// a name, or removed since it was opened (POSIX: a link count of 0). No
// side file can belong to such a file, since no later opener reaches it by a
// name. False when it has a name, when that cannot be told, and where the
// platform has no such files.
[[nodiscard]] bool hasNoName(FileHandle file);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_FILE_ACCESS_H_
