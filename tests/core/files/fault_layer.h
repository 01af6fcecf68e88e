// SPDX-License-Identifier: Apache-2.0
// The fault-injecting file layer of the tests: it counts the reads and writes
// that go through it and makes the chosen one come up short (a failed read, a
// write of half the bytes), and counts the files left open.
#ifndef SECLABEL_TESTS_CORE_FILES_FAULT_LAYER_H_
#define SECLABEL_TESTS_CORE_FILES_FAULT_LAYER_H_

#include <cstdint>
#include <string>

#include "files/file_io.h"
#include "platform/file_access.h"

namespace seclabel::testing::fault_layer {

using files::FileHandle;
using files::OpenMode;

// The fault-injecting layer: counts reads and writes and fails the chosen one.
struct Faults {
  int failAt = 0;  // 1-based call number; 0: never
  int calls = 0;
  bool failedWasWrite = false;
  uint64_t failedOffset = 0;
  int openFiles = 0;
  int liveKeys = 0;
};
inline Faults faults;

inline const files::FileOps& real() { return files::platformFileOps(); }

inline FileHandle fakeOpen(const char* path, OpenMode mode) {
  FileHandle file = real().open(path, mode);
  if (file != nullptr) ++faults.openFiles;
  return file;
}
inline bool failsNow(bool write, uint64_t offset) {
  if (++faults.calls != faults.failAt) return false;
  faults.failedWasWrite = write;
  faults.failedOffset = offset;
  return true;
}
inline int64_t fakeRead(FileHandle file, void* buffer, uint32_t count, uint64_t offset) {
  if (failsNow(false, offset)) return platform::kReadFailed;
  return real().readAt(file, buffer, count, offset);
}
inline uint32_t fakeWrite(FileHandle file, const void* buffer, uint32_t count, uint64_t offset) {
  if (failsNow(true, offset))
    return count > 0 ? real().writeAt(file, buffer, count / 2, offset) : 0;
  return real().writeAt(file, buffer, count, offset);
}
inline void fakeClose(FileHandle file) {
  --faults.openFiles;
  real().close(file);
}

inline FileHandle fakeCreateNew(const char* path) {
  FileHandle file = real().createNew(path);
  if (file != nullptr) ++faults.openFiles;
  return file;
}

inline FileHandle fakeCreateUnpublished(const char* path, std::string& temporaryName) {
  FileHandle file = real().createUnpublished(path, temporaryName);
  if (file != nullptr) ++faults.openFiles;
  return file;
}

inline FileHandle fakeCreateLike(const char* path, FileHandle model) {
  FileHandle file = real().createLike(path, model);
  if (file != nullptr) ++faults.openFiles;
  return file;
}

inline FileHandle fakeOpenSide(const char* path) {
  FileHandle file = real().openSide(path);
  if (file != nullptr) ++faults.openFiles;
  return file;
}

inline files::FileOps faultyOps() {
  files::FileOps ops = real();
  ops.open = fakeOpen;
  ops.createNew = fakeCreateNew;
  ops.createUnpublished = fakeCreateUnpublished;
  ops.openSide = fakeOpenSide;
  ops.createLike = fakeCreateLike;
  ops.readAt = fakeRead;
  ops.writeAt = fakeWrite;
  ops.close = fakeClose;
  return ops;
}
inline const files::FileOps kFaultyOps = faultyOps();

}  // namespace seclabel::testing::fault_layer

#endif  // SECLABEL_TESTS_CORE_FILES_FAULT_LAYER_H_
