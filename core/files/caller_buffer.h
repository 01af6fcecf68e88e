// SPDX-License-Identifier: Apache-2.0
// Buffers handed to callers: allocated here, released only by freePtr or
// FreeBuffer, both of which use the matching release of this library's heap.
#ifndef SECLABEL_CORE_FILES_CALLER_BUFFER_H_
#define SECLABEL_CORE_FILES_CALLER_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace seclabel {

// A buffer on its way to a caller: released here unless handed over with release().
struct CallerBufferDeleter {
  void operator()(uint8_t* pointer) const { std::free(pointer); }
};
using CallerBuffer = std::unique_ptr<uint8_t[], CallerBufferDeleter>;

// An uninitialised buffer of `size` bytes (at least one byte is allocated, so
// that an empty result is still a buffer the caller can release); empty on failure.
inline CallerBuffer allocateCallerBuffer(size_t size) {
  return CallerBuffer(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
}

inline void releaseCallerBuffer(void* pointer) { std::free(pointer); }

}  // namespace seclabel

#endif  // SECLABEL_CORE_FILES_CALLER_BUFFER_H_
