// SPDX-License-Identifier: Apache-2.0
// The AVX2 + GFNI kernel of SM4-CTR (compiled with those features; see
// simd_kernels.h and, for the S-box maps, simd_avx512.cpp).
#include "simd_avx2.h"

#include "simd_kernels.h"
#include "sm4_lanes.h"

namespace labelengine::simd {

void Sm4CtrBlocksAvx2Gfni(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                          size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  lanes::CtrXorBlocks<Avx2, 4>(rk, hi, in, inStride, out, outStride, count);
}

void Sm4CtrAvx2Gfni(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                    uint8_t* out, size_t length) {
  lanes::CtrXor<Avx2, 4>(rk, hi, lo, in, out, length);
}

}  // namespace labelengine::simd
