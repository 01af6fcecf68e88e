// SPDX-License-Identifier: Apache-2.0
// The AVX2 + VAES kernel of SM4-CTR (compiled with those features; see
// simd_kernels.h): the AES-NI path's S-box (simd_aesni.cpp) on 256-bit
// registers, 8 blocks per register, VAESENCLAST doing the AES S-box in both
// 128-bit halves at once.
#include "simd_avx2.h"
#include "simd_kernels.h"
#include "simd_sm4_aes_maps.h"
#include "sm4_lanes.h"

namespace labelengine::simd {
namespace {

struct Avx2Vaes : Avx2 {
  static R Sbox(R x) {
    return aesmaps::Sbox256(
        x, [](__m256i t) { return _mm256_aesenclast_epi128(t, _mm256_setzero_si256()); });
  }
};

}  // namespace

void Sm4CtrBlocksAvx2Vaes(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                          size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  lanes::CtrXorBlocks<Avx2Vaes, 8>(rk, hi, in, inStride, out, outStride, count);
}

void Sm4CtrAvx2Vaes(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                    uint8_t* out, size_t length) {
  // 6 batches (48 SM4 blocks) in flight, the fastest of 1 to 8 on a Zen 3
  // (by engine_paths). The block runs take 8, which divides the 64 batches
  // of a run of 32 256-byte blocks.
  lanes::CtrXor<Avx2Vaes, 6>(rk, hi, lo, in, out, length);
}

}  // namespace labelengine::simd
