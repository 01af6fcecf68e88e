// SPDX-License-Identifier: Apache-2.0
#include <openssl/evp.h>

#include "support/core_fixture.h"

namespace seclabel::testing {

Bytes opensslSm3(const uint8_t* data, size_t length) {
  Bytes digest(32);
  unsigned int size = 0;
  EVP_Digest(data, length, digest.data(), &size, EVP_sm3(), nullptr);
  return digest;
}

}  // namespace seclabel::testing
