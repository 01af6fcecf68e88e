// SPDX-License-Identifier: Apache-2.0
// The lock protocol of protected files, the same on every system so that
// processes on Linux and on Windows that share a file (a network share)
// exclude each other. Each platform gives only tryLockRange/unlockRange.
//
// Two one-byte ranges far beyond any data, so that they never stop a read or
// write of the data through a handle that does not lock:
//
//   lock byte  at 2^63 - 2 (0x7FFFFFFF'FFFFFFFE): held for the whole run of
//              an operation: shared by readers, exclusive by a writer.
//   gate byte  at 2^63 - 3 (0x7FFFFFFF'FFFFFFFD): held only while taking the
//              lock byte, in the same kind.
//
// The lock byte is where Windows builds of the library have always put
// their lock (its earlier builds locked their side files there), so it
// keeps that place; the gate is the byte below it.
//
// Steps of lockFile(kind, wait), for a reader (shared) and a writer
// (exclusive) alike:
//   1. Take the gate byte as `kind`, retrying while busy until the deadline
//      (now + wait).
//   2. Take the lock byte as `kind`, retrying while busy until that same
//      deadline.
//   3. Release the gate byte, whether or not step 2 succeeded.
// Success is step 2 succeeding. The lock byte is held until the handle
// closes.
//
// Invariants:
//   I1. Every holder of a protected file's lock holds the lock byte and
//       nothing else of the protocol; a writer holds it exclusively.
//   I2. Everyone who locks takes both bytes in the order gate, lock, and
//       holds the gate only between steps 1 and 3. So two lockers never wait
//       for each other in opposite orders, and nobody holds the gate while
//       it works on the file.
//   I3. A writer waiting in step 2 holds the gate exclusively, so no new
//       reader passes step 1: once the readers in place finish, the writer
//       gets the lock. A stream of readers cannot keep a writer out.
//   I4. Every wait ends at the deadline: a lock not had by then is a failure
//       (ERR_FILE_IO for the operation), having changed nothing. A reader
//       that holds the lock delays writers for as long as it runs (up to the
//       wait of the writer); that is the nature of shared locks.
//   I5. Retries pause from 0.1 ms doubling up to 10 ms, so a lock freed is
//       taken within about 10 ms, and a waiting process costs little.
//   I6. Mutual exclusion needs only that everyone passes both bytes (I2):
//       a process that gives the two bytes the other roles (earlier POSIX
//       builds of the library had the gate above the lock) is still kept
//       apart from every other locker; only I3 may then be lost, and a
//       wait may run into its deadline.
#include "platform/file_lock_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/file_access.h"

namespace seclabel::platform {

namespace {

constexpr uint64_t kLockByte = kLockByteOffset;
constexpr uint64_t kGateByte = kGateByteOffset;

using Clock = std::chrono::steady_clock;

// Retries `attempt` while it says Busy, until `deadline` (I4, I5).
template <typename Attempt>
RangeLock untilDeadline(Clock::time_point deadline, Attempt attempt) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const RangeLock result = attempt();
    if (result != RangeLock::Busy) return result;
    const auto now = Clock::now();
    if (now >= deadline) return RangeLock::Busy;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10'000));
  }
}

}  // namespace

bool lockFile(FileHandle file, LockKind kind, uint32_t waitMilliseconds) {
  if (file == nullptr) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
  // Step 1.
  if (untilDeadline(deadline, [&] { return tryLockRange(file, kGateByte, 1, kind); }) !=
      RangeLock::Locked) {
    return false;
  }
  // Step 2.
  const bool locked = untilDeadline(deadline, [&] {
                        return tryLockRange(file, kLockByte, 1, kind);
                      }) == RangeLock::Locked;
  // Step 3.
  unlockRange(file, kGateByte, 1);
  return locked;
}

}  // namespace seclabel::platform
