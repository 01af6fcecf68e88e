// SPDX-License-Identifier: Apache-2.0
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/random.h"

namespace seclabel::platform {

bool fillRandom(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(out + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes already received are cleared too, leaving no partial result.
      std::memset(out, 0, count);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace seclabel::platform
