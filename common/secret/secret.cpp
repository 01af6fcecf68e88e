// SPDX-License-Identifier: Apache-2.0
#include "secret/secret.h"

#include <atomic>

namespace seclabel::common {

void wipeMemory(void* data, size_t size) noexcept {
  if (data == nullptr) return;
  // Volatile stores are observable behaviour: they are neither removed nor
  // merged away as dead stores. The fence keeps later code from being moved
  // before them.
  volatile auto* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace seclabel::common
