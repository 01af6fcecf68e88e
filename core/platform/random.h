// SPDX-License-Identifier: Apache-2.0
// Random bytes from the system's source.
#ifndef SECLABEL_CORE_PLATFORM_RANDOM_H_
#define SECLABEL_CORE_PLATFORM_RANDOM_H_

#include <cstddef>

namespace seclabel::platform {

// Fills `count` bytes at `buffer` from the system's cryptographic random
// source and returns true. A count of 0 writes nothing and returns true. When
// the source fails, the bytes are set to zero and the result is false. Used for
// block padding, which no reader interprets, so callers may ignore the result.
bool fillRandom(void* buffer, size_t count);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_RANDOM_H_
