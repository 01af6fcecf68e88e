// SPDX-License-Identifier: Apache-2.0
// SM3 cryptographic hash (GB/T 32905-2016).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_paths.h"

namespace labelengine {

inline constexpr size_t kSm3DigestSize = 32;
inline constexpr size_t kSm3BlockSize = 64;

// Streaming state. The layout matches the engine's public Sm3Context so the C
// functions can copy one into the other; bitCount counts every byte absorbed,
// and bitCount / 8 mod 64 bytes of buffer are pending.
struct Sm3State {
  uint32_t state[8];
  uint8_t buffer[kSm3BlockSize];
  uint64_t bitCount;
};

// Runs the compression function over `count` whole 64-byte blocks.
void Sm3Compress(uint32_t state[8], const uint8_t* blocks, size_t count);
// The same with the code of the given CPU path (the portable code where this
// CPU lacks the path); Sm3Compress runs that of ActiveCpuPath().
void Sm3CompressOnPath(CpuPath path, uint32_t state[8], const uint8_t* blocks, size_t count);

void Sm3Init(Sm3State* s);
void Sm3Update(Sm3State* s, const uint8_t* data, size_t length);
// Writes the digest and wipes the state (start again with Sm3Init).
void Sm3Final(Sm3State* s, uint8_t digest[kSm3DigestSize]);

// One-shot digest of data[0, length).
void Sm3Digest(const uint8_t* data, size_t length, uint8_t digest[kSm3DigestSize]);

}  // namespace labelengine
