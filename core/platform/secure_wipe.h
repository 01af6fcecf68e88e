// SPDX-License-Identifier: Apache-2.0
// Erasing secrets (PINs, keys) from memory.
#ifndef SECLABEL_CORE_PLATFORM_SECURE_WIPE_H_
#define SECLABEL_CORE_PLATFORM_SECURE_WIPE_H_

#include <cstddef>

namespace seclabel::platform {

// Sets `size` bytes at `data` to zero in a way the compiler may not remove as
// a dead store (explicit_bzero on POSIX, SecureZeroMemory on Windows). A null
// `data` or a size of 0 does nothing.
void secureWipe(void* data, size_t size);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_SECURE_WIPE_H_
