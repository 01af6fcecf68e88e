// SPDX-License-Identifier: Apache-2.0
// The system's file services that the tool needs beyond the library: what a
// path names, private temporary files and moving them into place, anonymous
// files for standard input and output, and the standard streams themselves.
// file_system_posix.cpp or file_system_win32.cpp is built behind it. Paths
// are narrow text passed to the system unchanged. Functions that can fail
// return false (or an empty result) and put the system's reason in `error`.
#ifndef SECLABEL_TOOLS_SECLABEL_FILE_SYSTEM_H_
#define SECLABEL_TOOLS_SECLABEL_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace seclabel::tool::system {

// A file's identity: equal for every path (or stream) that reaches the same file.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

enum class Kind { Missing, Regular, Folder, Other };

// What a path names now, links followed. A path that cannot be looked up
// for another reason than its absence is Missing with that reason in error.
struct PathInfo {
  Kind kind = Kind::Missing;
  FileId id;
  uint32_t permissions = 0;  // POSIX permission bits; 0 on Windows
  uint64_t size = 0;
  // When the file last changed, in the system's units: POSIX its status
  // change time (which no one can set back), Windows its last write time.
  int64_t changed = 0;
  // When its content was last written: nanoseconds since 1970 on POSIX,
  // 100-nanosecond units since 1601 on Windows.
  int64_t modified = 0;
  std::string error;
};
PathInfo inspect(const std::string& path);

// Standard input or output as a file, when it is one (redirected to or
// from a file).
bool standardInputId(FileId& id);
bool standardOutputId(FileId& id);

// Whether the process may read the file, or create files in the folder.
bool canRead(const std::string& path, std::string& error);
bool canCreateIn(const std::string& folder, std::string& error);

// The folder part of path ("." for a bare name) and the name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Bytes the user may still write on the volume holding folder; -1 unknown.
int64_t freeSpace(const std::string& folder);

// Creates, in folder, a new private folder of its own under a unique name
// that starts with "." + base and ends with ".seclabel-tmp" (open to its
// owner only, 0700), and in it a new empty file named base (0600); returns
// the file's path. Once that folder is removed, nothing can create the file
// again: an interruption that removes both while the library is about to
// open the file by name leaves nothing behind.
std::string createPrivateFile(const std::string& folder, const std::string& base,
                              std::string& error);
// Removes a file made by createPrivateFile and its private folder; true
// when the file is gone.
bool removePrivateFile(const std::string& path);
// Removes the private folder of a file made by createPrivateFile once that
// file was moved out of it; nothing when the folder is not empty.
void releasePrivateFolder(const std::string& path);

// A new empty file (0600) in folder that has no name yet (Linux: O_TMPFILE),
// so that however the process ends, even killed outright, it leaves nothing;
// path reaches it for the library while the handle is open. -1 where the
// system or the file system cannot: the caller uses createPrivateFile.
int createUnnamedFile(const std::string& folder, std::string& path);
// Gives the unnamed file the name `to`, after flushing its content to the
// disk when flush. Without replace an existing `to` is left alone and this
// fails (error "exists"); with it, `to` is replaced in one step.
bool nameUnnamedFile(int handle, const std::string& to, bool replace, bool flush,
                     std::string& error);
void closeUnnamedFile(int handle);
// Starts writing the unnamed file's content to the disk and returns without
// waiting, so that a later flush has less to do (nothing where the system
// cannot).
void startWritingBack(int handle);

// The permission bits the tool gives a file it makes from a file with bits
// `model`: those bits for reading, writing and executing, less the umask,
// as tar and rsync keep them (never set-user-ID, set-group-ID or sticky).
uint32_t bitsLike(uint32_t model);
// Sets when the file's content was last written (PathInfo::modified).
bool setModified(const std::string& path, int64_t modified, std::string& error);
// Sets the file's permission bits (nothing to do on Windows).
bool setPermissions(const std::string& path, uint32_t permissions, std::string& error);

// Flushes the file's content to the disk, so that once it is moved into
// place a crash cannot leave its name on a file without its content; and
// the folder's entries, so that the move itself stays (nothing to do for a
// folder on Windows).
bool flushFile(const std::string& path, std::string& error);
void flushFolder(const std::string& folder);
// Flushes every file's content on the file system that holds folder, in one
// call; false where the system has no such call (Windows) or it fails.
bool flushVolume(const std::string& folder);

// Moves the file from over to, in one step. Without replace, an existing
// `to` is left alone and the move fails (error "exists").
bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error);

bool removeFile(const std::string& path);

// Moves f to byte offset (64-bit on every platform); false when it cannot.
bool seekFile(std::FILE* f, uint64_t offset);

// How many processors this process may run on (at least 1).
unsigned processorsAvailable();

// A file with no name in any folder (Linux: an in-memory file reached as
// /proc/self/fd/N), or where the system has none a temporary file of the
// user's own that is removed when this object goes and on interruption.
// path() opens it for the library while the object lives.
constexpr size_t kSpoolMemoryBytes = 16u << 20;

class AnonymousFile {
 public:
  static std::unique_ptr<AnonymousFile> create(std::string& error);
  virtual ~AnonymousFile() = default;
  virtual const std::string& path() const = 0;
  // Appends what standard input holds until its end. In memory at most
  // kSpoolMemoryBytes of it: beyond that the content moves to a file of the
  // user's own on disk (Linux: one without a name, gone with the process
  // however it ends).
  virtual bool fillFromStandardInput(std::string& error) = 0;
  // Copies the whole file, as it is now, to standard output.
  virtual bool copyToStandardOutput(std::string& error) = 0;
};

// Standard input and output carry bytes unchanged (binary mode on Windows).
void prepareStandardStreams();

// Reads standard input to its end; false when it holds more than maxBytes.
bool readStandardInput(std::string& bytes, size_t maxBytes, std::string& error);

// Writes all of bytes to standard output.
bool writeStandardOutput(const void* bytes, size_t count, std::string& error);

// Whether standard error, or output, is a terminal (a console on Windows).
bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

}  // namespace seclabel::tool::system

#endif  // SECLABEL_TOOLS_SECLABEL_FILE_SYSTEM_H_
