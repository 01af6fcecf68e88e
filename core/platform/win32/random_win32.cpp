// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
// These need the types windows.h declares.
#include <bcrypt.h>

#include <cstdint>
#include <cstring>

#include "platform/random.h"

namespace seclabel::platform {

bool fillRandom(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t part = count - done > 0x10000000u ? 0x10000000u : count - done;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out + done, static_cast<ULONG>(part),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Clears the pieces already filled too, so a failure leaves no partial output.
      std::memset(out, 0, count);
      return false;
    }
    done += part;
  }
  return true;
}

}  // namespace seclabel::platform
