// SPDX-License-Identifier: Apache-2.0
// SM4 block cipher (GB/T 32907-2016) and its counter mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_paths.h"

namespace labelengine {

inline constexpr size_t kSm4KeySize = 16;
inline constexpr size_t kSm4BlockSize = 16;

// An SM4 key schedule. The round keys are wiped on destruction and by Clear().
class Sm4 {
 public:
  Sm4() = default;
  explicit Sm4(const uint8_t key[kSm4KeySize]) { SetKey(key); }
  Sm4(const Sm4&) = delete;
  Sm4& operator=(const Sm4&) = delete;
  ~Sm4() { Clear(); }

  void SetKey(const uint8_t key[kSm4KeySize]);
  void Clear();

  // in and out may be the same buffer.
  void EncryptBlock(const uint8_t in[kSm4BlockSize], uint8_t out[kSm4BlockSize]) const;
  void DecryptBlock(const uint8_t in[kSm4BlockSize], uint8_t out[kSm4BlockSize]) const;

  // Counter mode: out = in XOR E(iv), E(iv + 1), ... with the counter block
  // taken as a 128-bit big-endian number. Any length; in and out may be the
  // same buffer (but must not otherwise overlap).
  // Runs on ActiveCpuPath().
  void CtrXor(const uint8_t iv[kSm4BlockSize], const uint8_t* in, uint8_t* out,
              size_t length) const {
    CtrXorOnPath(ActiveCpuPath(), iv, in, out, length);
  }
  // The same on a given path; the portable one when the CPU lacks it. Every
  // path gives the same bytes.
  void CtrXorOnPath(CpuPath path, const uint8_t iv[kSm4BlockSize], const uint8_t* in, uint8_t* out,
                    size_t length) const;

  // Counter mode over count 256-byte blocks, block i from the counter block
  // hi[i] (big-endian) || 0, read at in + i * inStride and written at out +
  // i * outStride, on the given path: as count calls of CtrXor, but the
  // vector paths keep several blocks in flight. Each block's input and output
  // are the same or do not overlap.
  void CtrXorBlocksOnPath(CpuPath path, const uint64_t* hi, const uint8_t* in, size_t inStride,
                          uint8_t* out, size_t outStride, size_t count) const;

  // The 32 round keys, for the kernels that run SM4 beside other work.
  const uint32_t* RoundKeys() const { return rk_; }

 private:
  uint32_t rk_[32] = {};
};

}  // namespace labelengine
