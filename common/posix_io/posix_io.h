// SPDX-License-Identifier: Apache-2.0
// POSIX file helpers shared by the platform files of the core and the engine:
// an owning descriptor, reads and writes that survive interruptions and short
// transfers, and the atomic write of a whole file through a flushed temporary
// file in the same folder.
#ifndef SECLABEL_COMMON_POSIX_IO_POSIX_IO_H_
#define SECLABEL_COMMON_POSIX_IO_POSIX_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace seclabel::posix_io {

// A descriptor, closed when its owner goes. -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor() { (void)close(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now; false when the system reports a failure (for a file just
  // written: its data may be lost). True when none was held.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

// open(2), retried while a signal interrupts it; `errno` tells why an invalid
// result failed.
Descriptor openRetrying(const char* path, int flags, mode_t mode = 0) noexcept;

// Writes all of data[0, size), retrying interrupted and short writes. False
// when the system reports a failure (`errno` says which) or writes nothing
// (`errno` is then EIO).
bool writeAll(int fd, const void* data, size_t size) noexcept;

enum class ReadResult { Ok, TooLarge, Failed };

// Reads from `fd` until its end into buffer[0, capacity) and sets *length.
// TooLarge when more than `capacity` bytes arrive (the file may grow while it
// is read: the bound is checked on what arrives, with one more byte asked for
// when the buffer is full); Failed when the system reports a failure. On any
// result but Ok, *length is 0 and the buffer may hold part of the file.
ReadResult readAll(int fd, void* buffer, size_t capacity, size_t* length) noexcept;

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// Makes the entries of the folder of `path` (a creation, a rename, a link)
// durable. False when the folder cannot be opened or flushed.
bool syncFolderOf(const std::string& path) noexcept;

// What an atomic write does when a file already has the name.
enum class Existing {
  Replace,  // the new file is renamed over it
  Keep,     // the name is linked without replacing: the existing file stays
};

// How an atomic write names and creates its temporary file.
struct AtomicWrite {
  // The temporary file is `temporaryPrefix` followed by 16 random hex digits
  // and `temporarySuffix`; the prefix must name the target's folder, so that
  // the rename or link stays within one file system.
  std::string temporaryPrefix;
  std::string temporarySuffix;
  mode_t createMode = 0600;  // given to open(2): the umask applies
  bool setMode = false;      // then set the mode to `mode` exactly
  mode_t mode = 0600;
  Existing existing = Existing::Replace;
  // For fault-injection tests: called with the name of each step done
  // ("created", "written", "flushed", "closed", "in place", "folder
  // flushed"); null calls nothing.
  void (*afterStep)(const char* step) = nullptr;
};

enum class WriteResult {
  Ok,
  Exists,    // Existing::Keep: another file has the name; it is untouched
  NotFound,  // the folder does not exist
  Failed,    // anything else
};

// Writes data[0, size) as the whole content of `path`: to a new temporary
// file (O_EXCL, no link followed), flushed, with its mode set as asked and
// closed, then renamed over `path` or linked to it without replacing (where
// the file system has no hard links, renamed with RENAME_NOREPLACE). A reader
// of `path` sees the old content or the new, never a mix, and a concurrent
// creator never sees a partial file. The temporary file is removed on every
// path; after success the folder is flushed, a failure of which only weakens
// durability. `errno` is left as the failed step set it.
WriteResult writeFileAtomically(const std::string& path, const void* data, size_t size,
                                const AtomicWrite& how) noexcept;

}  // namespace seclabel::posix_io

#endif  // SECLABEL_COMMON_POSIX_IO_POSIX_IO_H_
