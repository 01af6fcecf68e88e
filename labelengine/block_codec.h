// Deterministic authenticated encryption of 256-byte blocks (SIV):
//   tag = HMAC-SM3(block MAC key, plain)[0..8)
//   encoded = tag || SM4-CTR(block data key, tag || 64-bit BE counter from 0, plain)
#pragma once

#include <cstdint>

#include "key_objects.h"

namespace labelengine {

// out264 may be the in256 buffer (264 bytes long).
void EncodeBlock(const KeyObject& key, const uint8_t* in256, uint8_t* out264);

// LABEL_OK, or LABEL_E_DECODE when the tag does not match; out256 is written
// only on success. out256 may be the in264 buffer.
int32_t DecodeBlock(const KeyObject& key, const uint8_t* in264, uint8_t* out256);

}  // namespace labelengine
