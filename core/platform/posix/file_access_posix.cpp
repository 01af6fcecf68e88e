// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/file_access.h"
#include "platform/file_lock_protocol.h"
#include "platform/random.h"
#include "posix_io/posix_io.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace seclabel::platform {

struct OpenFile {
  posix_io::Descriptor descriptor;
};

namespace {

// The open file, or null (with the descriptor closed) when there is no memory.
FileHandle adopt(posix_io::Descriptor& fd) { return new (std::nothrow) OpenFile{std::move(fd)}; }

// Empties the regular file just opened for creation, whose status is `st`.
// An already empty one is left alone: on ext4, truncating a file to zero makes
// its next close start the writeback of its data there and then, a cost that
// creating many small files would pay for each one, and a file that is empty
// loses nothing by being kept as it is. Other kinds of file are not truncated,
// as O_TRUNC leaves them alone too.
bool emptyCreated(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

FileHandle openFileByMode(const char* path, OpenMode mode) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::CreateReadWrite:
      flags |= O_RDWR | O_CREAT;  // emptied below
      break;
    case OpenMode::ReadExisting:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWriteExisting:
      flags |= O_RDWR;
      break;
    default:
      return nullptr;
  }
  // Opened without waiting, so that a FIFO without a writer is refused by
  // its caller instead of blocking the open; regular files ignore the flag.
  posix_io::Descriptor fd = posix_io::openRetrying(path, flags | O_NONBLOCK, 0666);
  if (!fd.valid()) return nullptr;
  if (const int status = ::fcntl(fd.get(), F_GETFL); status >= 0) {
    (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  }
  // A folder opens read-only on POSIX; the library only works on regular data.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  if (mode == OpenMode::CreateReadWrite && !emptyCreated(fd.get(), st)) return nullptr;
  return adopt(fd);
}

// Loops until `count` is reached or the file ends. With 10 bytes in the file, 8 asked for at
// offset 6 give 4 on the first pread and 0 on the second, so 4 is returned. A failure after some
// bytes still returns kReadFailed, not the partial count.
int64_t readAt(FileHandle file, void* buffer, uint32_t count, uint64_t offset) {
  if (file == nullptr || buffer == nullptr) return kReadFailed;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;  // beyond any end
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(file->descriptor.get(), out + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kReadFailed;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

bool isRegularFile(FileHandle file) {
  struct stat st {};
  return file != nullptr && ::fstat(file->descriptor.get(), &st) == 0 && S_ISREG(st.st_mode);
}

FileHandle createFileLike(const char* path, FileHandle model) {
  struct stat st {};
  if (path == nullptr || path[0] == '\0' || model == nullptr ||
      ::fstat(model->descriptor.get(), &st) != 0) {
    return nullptr;
  }
  posix_io::Descriptor fd =
      posix_io::openRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC, st.st_mode & 0666);
  if (!fd.valid()) return nullptr;
  struct stat created {};
  if (::fstat(fd.get(), &created) != 0 || S_ISDIR(created.st_mode) ||
      !emptyCreated(fd.get(), created)) {
    return nullptr;
  }
  return adopt(fd);
}

uint32_t writeAt(FileHandle file, const void* buffer, uint32_t count, uint64_t offset) {
  if (file == nullptr || buffer == nullptr || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  const auto* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(file->descriptor.get(), in + done, count - done,
                           static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<uint32_t>(put);
  }
  return done;
}

uint64_t fileSize64(FileHandle file) {
  struct stat st {};
  if (file == nullptr || ::fstat(file->descriptor.get(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool truncateFile(FileHandle file, uint64_t size) {
  if (file == nullptr || size > static_cast<uint64_t>(INT64_MAX)) return false;
  int rc;
  do {
    rc = ::ftruncate(file->descriptor.get(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void startWriteback(FileHandle file, uint64_t offset, uint64_t length) {
  if (file == nullptr) return;
#if defined(__linux__)
  (void)::sync_file_range(file->descriptor.get(), static_cast<off_t>(offset),
                          static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

bool flushFile(FileHandle file) { return file != nullptr && ::fsync(file->descriptor.get()) == 0; }

void closeFile(FileHandle file) {
  delete file;  // closes the descriptor
}

FileHandle createNewFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // O_EXCL makes the existence test and the creation one step, so of two callers only one gets the
  // file; it also refuses a symbolic link at `path`.
  posix_io::Descriptor fd =
      posix_io::openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (!fd.valid()) return nullptr;
  FileHandle file = adopt(fd);
  // Without memory, adopt has not moved from `fd`, so it is still open here. The empty file is
  // removed, or the next attempt at this name would find it existing.
  if (file == nullptr) {
    (void)fd.close();
    ::unlink(path);
  }
  return file;
}

RangeLock tryLockRange(FileHandle file, uint64_t offset, uint64_t length, LockKind kind) {
  if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX) - offset) {
    return RangeLock::Failed;
  }
  // Open-file-description locks belong to the handle, not the process, so
  // two handles of one process exclude each other as two processes do.
  struct flock range {};
  range.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(file->descriptor.get(), F_OFD_SETLK, &range) == 0) return RangeLock::Locked;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? RangeLock::Busy : RangeLock::Failed;
  }
}

void unlockRange(FileHandle file, uint64_t offset, uint64_t length) {
  if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX) - offset) {
    return;
  }
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  while (::fcntl(file->descriptor.get(), F_OFD_SETLK, &range) != 0 && errno == EINTR) {
  }
}

namespace {

// A unique name beside `path` for a file to be published there.
bool uniqueNameBeside(const char* path, std::string& name) {
  uint8_t bytes[8];
  if (!fillRandom(bytes, sizeof bytes)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  name = path;
  name += '.';
  for (const uint8_t byte : bytes) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  name += ".tmp";
  return true;
}

}  // namespace

FileHandle createUnpublishedFile(const char* path, std::string& temporaryName) {
  temporaryName.clear();
  if (path == nullptr || path[0] == '\0') return nullptr;
#if defined(O_TMPFILE)
  std::string folder(path);
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  posix_io::Descriptor unnamed =
      posix_io::openRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed.valid()) return adopt(unnamed);
  // Systems and file systems without unnamed files say so in one of these
  // ways; any other failure (a folder that is missing or may not be written)
  // holds for a named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return nullptr;
#endif
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name;
    if (!uniqueNameBeside(path, name)) return nullptr;
    if (FileHandle file = createNewFile(name.c_str()); file != nullptr) {
      temporaryName = std::move(name);
      return file;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool publishFile(FileHandle file, const std::string& temporaryName, const char* path) {
  if (file == nullptr || path == nullptr || path[0] == '\0') return false;
  if (!temporaryName.empty()) {
    // link() never replaces an existing name, as rename() would.
    const bool linked = ::link(temporaryName.c_str(), path) == 0;
    ::unlink(temporaryName.c_str());
    return linked;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(file->descriptor.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
#if defined(AT_EMPTY_PATH)
  // Without /proc; needs the privilege to link by descriptor.
  if (errno == ENOENT && ::linkat(file->descriptor.get(), "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) {
    return true;
  }
#endif
  return false;
}

bool sideFileInUseByEarlierBuild(FileHandle sideFile) {
  if (sideFile == nullptr) return false;
  const int fd = sideFile->descriptor.get();
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Failing for any other reason, it cannot be told free: those builds then
  // did not touch it either.
  if (rc != 0) return true;
  (void)::flock(fd, LOCK_UN);
  return false;
}

FileHandle openSideFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  posix_io::Descriptor fd =
      posix_io::openRetrying(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd.valid()) return nullptr;
  struct stat st {};
  // Any link count but 1 is refused: 2 means a write here would also change a file under another
  // name, 0 that the name is already gone.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return nullptr;
  return adopt(fd);
}

SideFileOwner sideFileOwner(FileHandle sideFile, FileHandle file) {
  struct stat side {
  }, target{};
  if (sideFile == nullptr || file == nullptr || ::fstat(sideFile->descriptor.get(), &side) != 0 ||
      ::fstat(file->descriptor.get(), &target) != 0) {
    return SideFileOwner::Other;
  }
  // Tested first, so a caller who owns both files gets Caller, not FileOwner.
  if (side.st_uid == ::geteuid()) return SideFileOwner::Caller;
  if (side.st_uid == target.st_uid) return SideFileOwner::FileOwner;
  return SideFileOwner::Other;
}

bool resolvePath(const char* path, std::string& resolved) {
  if (path == nullptr || path[0] == '\0') return false;
  char* real = ::realpath(path, nullptr);
  if (real == nullptr) return false;
  resolved = real;
  std::free(real);
  return true;
}

bool removeFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool fileExists(const char* path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent; pipes and devices count as files.
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool syncFolderOf(const char* path) { return path != nullptr && posix_io::syncFolderOf(path); }

bool fileIdentityOf(FileHandle file, FileIdentity& identity) {
  struct stat st {};
  if (file == nullptr || ::fstat(file->descriptor.get(), &st) != 0) return false;
  identity.volume = static_cast<uint64_t>(st.st_dev);
  identity.file = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool hasNoName(FileHandle file) {
  struct stat st {};
  return file != nullptr && ::fstat(file->descriptor.get(), &st) == 0 && st.st_nlink == 0;
}

// Follows symbolic links, so a link and its target get equal identities, matching fileIdentityOf
// on the file opened through either.
bool fileIdentity(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return false;
  identity.volume = static_cast<uint64_t>(st.st_dev);
  identity.file = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace seclabel::platform
