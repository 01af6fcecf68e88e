// SPDX-License-Identifier: Apache-2.0
#include "sm3.h"
#include "support/core_fixture.h"

namespace seclabel::testing {

Bytes opensslSm3(const uint8_t* data, size_t length) {
  Bytes digest(labelengine::kSm3DigestSize);
  labelengine::Sm3Digest(data, length, digest.data());
  return digest;
}

}  // namespace seclabel::testing
