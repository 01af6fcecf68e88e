// SPDX-License-Identifier: Apache-2.0
#include "secure.h"

namespace labelengine {

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  // volatile keeps the compiler from turning the loop into an early-exit memcmp.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace labelengine
