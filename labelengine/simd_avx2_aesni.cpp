// SPDX-License-Identifier: Apache-2.0
// The AVX2 + AES-NI kernel of SM4-CTR, for CPUs with AVX2 but no VAES
// (compiled with those features; see simd_kernels.h): the S-box maps and the
// rest of the round on 256-bit registers, 8 blocks per register, and the AES
// S-box by AESENCLAST on each 128-bit half, the one step AES-NI has only at
// 128 bits. The maps are those of simd_aesni.cpp.
#include "simd_avx2.h"
#include "simd_kernels.h"
#include "simd_sm4_aes_maps.h"
#include "sm4_lanes.h"

namespace labelengine::simd {
namespace {

struct Avx2AesNi : Avx2 {
  static R Sbox(R x) {
    return aesmaps::Sbox256(x, [](__m256i t) {
      const __m128i lo = _mm_aesenclast_si128(_mm256_castsi256_si128(t), _mm_setzero_si128());
      const __m128i hi = _mm_aesenclast_si128(_mm256_extracti128_si256(t, 1), _mm_setzero_si128());
      return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    });
  }
};

}  // namespace

void Sm4CtrBlocksAvx2AesNi(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                           size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  lanes::CtrXorBlocks<Avx2AesNi, 8>(rk, hi, in, inStride, out, outStride, count);
}

void Sm4CtrAvx2AesNi(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                     uint8_t* out, size_t length) {
  lanes::CtrXor<Avx2AesNi, 6>(rk, hi, lo, in, out, length);
}

}  // namespace labelengine::simd
