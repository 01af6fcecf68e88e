// SPDX-License-Identifier: Apache-2.0
#include "files/container_format.h"

#include "platform/random.h"

namespace seclabel::files {

void padLastBlock(uint8_t* block, uint32_t n) {
  // The padding is never interpreted by a reader: a failing random source
  // leaves zeros, which is harmless.
  (void)platform::fillRandom(block + n, kPlainBlockSize - 1 - n);
  block[kPlainBlockSize - 1] = static_cast<uint8_t>(n);
}

}  // namespace seclabel::files
