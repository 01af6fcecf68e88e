// SPDX-License-Identifier: Apache-2.0
#include "pbkdf2.h"

#include <cstring>

#include "bytes.h"
#include "hmac_sm3.h"
#include "secret/secret.h"
#include "secure.h"

namespace labelengine {

void Pbkdf2HmacSm3(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                   size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  // The password's HMAC states are prepared once; every iteration then costs
  // two compressions.
  const HmacSm3Key prf(password, passwordLength);
  uint8_t u[kSm3DigestSize];
  uint8_t t[kSm3DigestSize];
  for (uint32_t blockIndex = 1; outLength > 0; ++blockIndex) {
    uint8_t counter[4];
    StoreBe32(counter, blockIndex);
    HmacSm3 first(prf);
    first.Update(salt, saltLength);
    first.Update(counter, sizeof counter);
    first.Final(u);
    std::memcpy(t, u, sizeof t);
    for (uint32_t i = 1; i < iterations; ++i) {
      prf.Mac(u, sizeof u, u);
      for (size_t j = 0; j < sizeof t; ++j) t[j] ^= u[j];
    }
    const size_t n = outLength < sizeof t ? outLength : sizeof t;
    std::memcpy(out, t, n);
    out += n;
    outLength -= n;
  }
  seclabel::common::wipeMemory(u, sizeof u);
  seclabel::common::wipeMemory(t, sizeof t);
}

}  // namespace labelengine
