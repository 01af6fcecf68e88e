// Opening protected files under the locks that keep writers apart and
// readers away from a change in progress. Every operation that changes a
// protected file holds an exclusive lock on it for its whole run; every
// operation that reads one holds a shared lock. The locks are advisory (see
// platform::lockFile): programs that do not lock are never blocked.
#ifndef SECLABEL_CORE_FILES_LOCKED_OPEN_H_
#define SECLABEL_CORE_FILES_LOCKED_OPEN_H_

#include <cstdint>

#include "files/file_io.h"

namespace seclabel::files {

// How long an operation waits for another's lock before it gives up with
// ERR_FILE_IO: SECLABEL_LOCK_WAIT_MS from the environment (milliseconds),
// else 60 seconds.
uint32_t lockWaitMilliseconds();

// Opens `path` for reading and writing under an exclusive lock, held until
// `file` closes, and first rolls back a change of it that was interrupted.
// ERR_FILE_IO when it cannot be opened or locked in time.
int32_t openForChange(const char* path, File& file);

// Opens `path` for reading under a shared lock, held until `file` closes. A
// change of it that was interrupted is rolled back first when the caller may
// write the file. ERR_FILE_IO when it cannot be opened or locked in time.
int32_t openForReading(const char* path, File& file);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_LOCKED_OPEN_H_
