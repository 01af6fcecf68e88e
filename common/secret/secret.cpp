// SPDX-License-Identifier: Apache-2.0
#include "secret/secret.h"

#include <atomic>
#include <cstring>

namespace seclabel::common {

void wipeMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  // memset writes whole words; the empty assembly statement takes the pointer
  // and may read any memory, so the compiler must keep every store before it
  // (it cannot prove them dead) and cannot move later code above it.
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  // Volatile stores are observable behaviour: they are neither removed nor
  // merged away as dead stores.
  volatile auto* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace seclabel::common
