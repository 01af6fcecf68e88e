// SPDX-License-Identifier: Apache-2.0
// The lock protocol of protected files (written once, in
// file_lock_protocol.cpp) and the one primitive each platform gives it: try
// to lock, or unlock, one byte range of an open file, shared or exclusive,
// without waiting. The protocol itself (which byte is which, the order, the
// bounded waits) is written once, above it: polling is the one way of
// waiting with a deadline that both systems' byte-range locks offer alike.
#ifndef SECLABEL_CORE_PLATFORM_FILE_LOCK_PROTOCOL_H_
#define SECLABEL_CORE_PLATFORM_FILE_LOCK_PROTOCOL_H_

#include <cstdint>

#include "platform/file_access.h"

namespace seclabel::platform {

// The two bytes of the protocol (see file_lock_protocol.cpp).
constexpr uint64_t kLockByteOffset = uint64_t{0x7FFFFFFFFFFFFFFE};
constexpr uint64_t kGateByteOffset = kLockByteOffset - 1;

enum class RangeLock : int32_t {
  Locked = 0,  // the range is now locked as asked
  Busy = 1,    // another handle holds a conflicting lock
  Failed = 2,  // any other failure
};

// Locks `length` bytes at `offset` of `file` as `kind`, or says at once that
// another handle holds a conflicting lock. The lock is advisory, belongs to
// the handle (two handles of one process conflict as two processes do), and
// goes when the handle closes. Locking a range the handle holds already
// changes its kind (POSIX) or adds a second hold (Windows); the protocol
// never does either.
RangeLock tryLockRange(FileHandle file, uint64_t offset, uint64_t length, LockKind kind);

// Releases a range the handle locked with tryLockRange.
void unlockRange(FileHandle file, uint64_t offset, uint64_t length);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_FILE_LOCK_PROTOCOL_H_
