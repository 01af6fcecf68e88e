// SPDX-License-Identifier: Apache-2.0
// Opening protected files under the locks that keep writers apart and
// readers away from a change in progress. Every operation that changes a
// protected file holds an exclusive lock on it for its whole run; every
// operation that reads one holds a shared lock. The locks are advisory (see
// platform::lockFile): programs that do not lock are never blocked.
#ifndef SECLABEL_CORE_FILES_LOCKED_OPEN_H_
#define SECLABEL_CORE_FILES_LOCKED_OPEN_H_

#include <cstdint>

#include "files/container_format.h"
#include "files/file_io.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

// How long an operation waits for another's lock before it gives up with
// ERR_FILE_IO: SECLABEL_LOCK_WAIT_MS from the environment (milliseconds),
// else 60 seconds.
uint32_t lockWaitMilliseconds();

// Opens `path` for reading and writing under an exclusive lock, held until
// `file` closes, and first rolls back a change of it that was interrupted.
// ERR_FILE_IO when it cannot be opened or locked in time, or when a journal
// of it is pending that cannot be applied and would undo a change (see
// rewrite_journal.h).
int32_t openForChange(const char* path, File& file);

// Opens `path` for reading under a shared lock, held until `file` closes. A
// change of it that was interrupted is rolled back first when the caller may
// write the file. ERR_FILE_IO when it cannot be opened or locked in time.
int32_t openForReading(const char* path, File& file);

// Who opens a protected file, and so which lock it takes.
enum class Access {
  kRead,    // shared lock (openForReading)
  kChange,  // exclusive lock (openForChange)
};

// What opening a protected file finds: its header, what the engine read from
// it, and where the parts of the file lie, from its size when it was opened.
struct ProtectedLayout {
  FileHeader header{};
  HeaderInfo info{};
  uint64_t fileSize = 0;

  uint32_t labelBlocks() const { return info.labelBlockCount; }
  uint64_t contentOffset() const { return files::contentOffset(info.labelBlockCount); }
  // Bytes from the content offset to the end of the file (0 when it ends
  // before).
  uint64_t contentArea() const {
    return fileSize > contentOffset() ? fileSize - contentOffset() : 0;
  }
  uint64_t wholeContentBlocks() const { return contentArea() / kEncodedBlockSize; }
  // Bytes after the last whole content block.
  uint32_t tailBytes() const { return static_cast<uint32_t>(contentArea() % kEncodedBlockSize); }
  // Content bytes but not one whole block: the file was cut inside its first
  // content block. Restoring such a file fails (ContentEnd::kWhereFileEnds),
  // so no change may make it look sound.
  bool cutInFirstContentBlock() const { return contentArea() > 0 && wholeContentBlocks() == 0; }
};

// Opens the protected file `path` under the lock of `access` (recovering an
// interrupted change as openForChange / openForReading do), reads its header
// and opens its key into `key`, which the caller closes. 0; ERR_FILE_IO when
// the file cannot be opened or locked or its header cannot be read whole;
// otherwise the engine's status for the header.
int32_t openProtected(const char* path, Access access, File& file, KeyHandle& key,
                      ProtectedLayout& layout);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_LOCKED_OPEN_H_
