// SPDX-License-Identifier: Apache-2.0
// PBKDF2 (RFC 8018) with HMAC-SM3 as the pseudorandom function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace labelengine {

// Derives out[0, outLength) from the password and salt with `iterations`
// rounds (at least 1; 0 is treated as 1).
void Pbkdf2HmacSm3(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                   size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength);

}  // namespace labelengine
