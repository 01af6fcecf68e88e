// SPDX-License-Identifier: Apache-2.0
// Small helpers for secret data: wiping holders and constant-time comparison.
#ifndef SECLABEL_LABELENGINE_SECURE_H_
#define SECLABEL_LABELENGINE_SECURE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "secret/secret.h"

namespace labelengine {

// True when a[0, n) equals b[0, n). The time taken depends on n only, not on
// where the bytes differ.
[[nodiscard]] bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n);

// A fixed-size byte buffer for secrets, wiped when it goes out of scope.
template <size_t N>
using SecretBytes = seclabel::common::Secret<std::array<uint8_t, N>>;

// Wipes any trivially-copyable object in place.
template <typename T>
void WipeObject(T* object) {
  seclabel::common::wipeMemory(object, sizeof(T));
}

}  // namespace labelengine

#endif  // SECLABEL_LABELENGINE_SECURE_H_
