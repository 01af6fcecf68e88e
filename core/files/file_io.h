// SPDX-License-Identifier: Apache-2.0
// Files as the protected-file operations use them: opened through a
// replaceable table of the platform's file functions, closed on every path.
//
// The table exists so that tests can put a fault-injecting layer between the
// operations and the system (short reads and writes at a chosen call); the
// library itself always uses the platform's functions.
#ifndef SECLABEL_CORE_FILES_FILE_IO_H_
#define SECLABEL_CORE_FILES_FILE_IO_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file_access.h"

namespace seclabel::files {

using platform::FileHandle;
using platform::FileIdentity;
using platform::LockKind;
using platform::OpenMode;
using platform::SideFileOwner;

struct FileOps {
  FileHandle (*open)(const char* path, OpenMode mode);
  int64_t (*readAt)(FileHandle file, void* buffer, uint32_t count, uint64_t offset);
  uint32_t (*writeAt)(FileHandle file, const void* buffer, uint32_t count, uint64_t offset);
  uint64_t (*size)(FileHandle file);
  bool (*truncate)(FileHandle file, uint64_t size);
  bool (*flush)(FileHandle file);
  void (*startWriteback)(FileHandle file, uint64_t offset, uint64_t length);
  void (*close)(FileHandle file);
  bool (*identity)(const char* path, FileIdentity& identity);
  bool (*identityOf)(FileHandle file, FileIdentity& identity);
  bool (*hasNoName)(FileHandle file);
  FileHandle (*createNew)(const char* path);
  FileHandle (*createUnpublished)(const char* path, std::string& temporaryName);
  bool (*publish)(FileHandle file, const std::string& temporaryName, const char* path);
  bool (*inUseByEarlierBuild)(FileHandle sideFile);
  FileHandle (*createLike)(const char* path, FileHandle model);
  bool (*isRegular)(FileHandle file);
  FileHandle (*openSide)(const char* path);
  platform::SideFileOwner (*sideOwner)(FileHandle sideFile, FileHandle file);
  bool (*lock)(FileHandle file, platform::LockKind kind, uint32_t waitMilliseconds);
  bool (*remove)(const char* path);
  bool (*exists)(const char* path);
  bool (*syncFolder)(const char* path);
};

// The platform's functions.
const FileOps& platformFileOps();

// The table in use: the platform's unless a test replaced it.
const FileOps& fileOps();

// Replaces the table (null restores the platform's). For tests only.
void setFileOpsForTesting(const FileOps* ops);

// An open file, closed when the object goes.
class File {
 public:
  File() = default;
  File(const char* path, OpenMode mode) : handle_(fileOps().open(path, mode)) {}
  // A new file that did not exist before (owner access only); not open when
  // `path` exists or cannot be created.
  static File createNew(const char* path) { return File(fileOps().createNew(path)); }
  // A new file to be published under `path` once whole (see
  // platform::createUnpublishedFile).
  static File createUnpublished(const char* path, std::string& temporaryName) {
    return File(fileOps().createUnpublished(path, temporaryName));
  }
  // An existing side file of the library's, not reached through a link (see
  // platform::openSideFile).
  static File openSide(const char* path) { return File(fileOps().openSide(path)); }
  // `path` created or emptied for writing; created no more open than `model`
  // (see platform::createFileLike).
  static File createLike(const char* path, const File& model) {
    return File(fileOps().createLike(path, model.handle_));
  }
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  [[nodiscard]] bool isOpen() const { return handle_ != nullptr; }
  [[nodiscard]] bool isRegular() const { return fileOps().isRegular(handle_); }

  // Number of bytes read: fewer than `count` only where the file ends;
  // platform::kReadFailed (negative) when the read failed.
  [[nodiscard]] int64_t readAt(void* buffer, uint32_t count, uint64_t offset) const {
    return fileOps().readAt(handle_, buffer, count, offset);
  }
  // True exactly when all `count` bytes were written.
  [[nodiscard]] bool writeAllAt(const void* buffer, uint32_t count, uint64_t offset) const {
    return fileOps().writeAt(handle_, buffer, count, offset) == count;
  }
  [[nodiscard]] uint64_t size() const { return fileOps().size(handle_); }
  [[nodiscard]] bool truncate(uint64_t size) const { return fileOps().truncate(handle_, size); }
  [[nodiscard]] bool flush() const { return fileOps().flush(handle_); }
  void startWriteback(uint64_t offset, uint64_t length) const {
    fileOps().startWriteback(handle_, offset, length);
  }
  // Locks the file as `kind`, waiting at most `waitMilliseconds`.
  [[nodiscard]] bool lock(LockKind kind, uint32_t waitMilliseconds) const {
    return fileOps().lock(handle_, kind, waitMilliseconds);
  }
  [[nodiscard]] bool identity(FileIdentity& identity) const {
    return fileOps().identityOf(handle_, identity);
  }
  // True when the file is known to be in no folder (see platform::hasNoName).
  [[nodiscard]] bool hasNoName() const { return fileOps().hasNoName(handle_); }
  // Puts a file from createUnpublished at `path` (see platform::publishFile).
  [[nodiscard]] bool publish(const std::string& temporaryName, const char* path) const {
    return fileOps().publish(handle_, temporaryName, path);
  }
  // True when a running operation of an earlier build holds this side file.
  [[nodiscard]] bool inUseByEarlierBuild() const { return fileOps().inUseByEarlierBuild(handle_); }
  // Who owns this side file, seen from `file`, the file it was made for.
  SideFileOwner ownerSeenFrom(const File& file) const {
    return fileOps().sideOwner(handle_, file.handle_);
  }
  void close() {
    if (handle_ != nullptr) fileOps().close(std::exchange(handle_, nullptr));
  }

 private:
  explicit File(FileHandle handle) : handle_(handle) {}
  FileHandle handle_ = nullptr;
};

// True when both paths name one existing file.
[[nodiscard]] bool sameFile(const char* a, const char* b);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_FILE_IO_H_
