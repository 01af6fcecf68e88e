// SPDX-License-Identifier: Apache-2.0
#include <string.h>

#include "platform/secure_wipe.h"

namespace seclabel::platform {

void secureWipe(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  explicit_bzero(data, size);
}

}  // namespace seclabel::platform
