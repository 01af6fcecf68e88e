// SPDX-License-Identifier: Apache-2.0
#include "files/locked_open.h"

#include <cstdlib>

#include "engine/label_engine.h"
#include "files/rewrite_journal.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

namespace {

constexpr uint32_t kDefaultLockWaitMilliseconds = 60'000;
// A reader that finds a journal of the file's tries this long for the
// writer's lock. Other readers may hold the file meanwhile.
constexpr uint32_t kRecoveryLockWaitMilliseconds = 1'000;

}  // namespace

uint32_t lockWaitMilliseconds() {
  const char* text = std::getenv("SECLABEL_LOCK_WAIT_MS");
  if (text == nullptr || text[0] == '\0') return kDefaultLockWaitMilliseconds;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > UINT32_MAX) return kDefaultLockWaitMilliseconds;
  return static_cast<uint32_t>(value);
}

int32_t openForChange(const char* path, File& file) {
  file = File(path, OpenMode::ReadWriteExisting);
  if (!file.isOpen() || !file.lock(LockKind::Exclusive, lockWaitMilliseconds()) ||
      recoverInterruptedRewrite(path, file).blocked) {
    file.close();
    return ERR_FILE_IO;
  }
  return 0;
}

int32_t openForReading(const char* path, File& file) {
  for (int attempt = 0;; ++attempt) {
    file = File(path, OpenMode::ReadExisting);
    if (!file.isOpen() || !file.lock(LockKind::Shared, lockWaitMilliseconds())) {
      file.close();
      return ERR_FILE_IO;
    }
    // Under the shared lock no change is running: a journal now is the
    // leftover of one that was interrupted (or someone else's file). Only
    // one that could be ours is worth the writer's lock.
    if (attempt > 0 || !recoveryNeeded(path, file)) return 0;
    file.close();
    File writer(path, OpenMode::ReadWriteExisting);
    if (writer.isOpen() && writer.lock(LockKind::Exclusive, kRecoveryLockWaitMilliseconds)) {
      (void)recoverInterruptedRewrite(path, writer);
    }
  }
}

int32_t openProtected(const char* path, Access access, File& file, KeyHandle& key,
                      ProtectedLayout& layout) {
  const int32_t opened =
      access == Access::kChange ? openForChange(path, file) : openForReading(path, file);
  if (opened != 0) return opened;
  layout.fileSize = file.size();
  if (file.readAt(layout.header.bytes, kHeaderSize, 0) != kHeaderSize) return ERR_FILE_IO;
  return engine::openFileKey(key, layout.header, layout.info);
}

}  // namespace seclabel::files
