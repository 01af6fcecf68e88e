// SPDX-License-Identifier: Apache-2.0
// The AVX-512 + GFNI kernels (compiled with those features; see
// simd_kernels.h and, for the S-box, simd_avx512.h).
#include "simd_avx512.h"

#include "simd_kernels.h"
#include "sm3_lanes.h"
#include "sm4_lanes.h"
#include "stitched_run.h"

namespace labelengine::simd {

void Sm4CtrBlocksAvx512Gfni(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                            size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  lanes::CtrXorBlocks<Avx512, 4>(rk, hi, in, inStride, out, outStride, count);
}

void Sm4CtrAvx512Gfni(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                      uint8_t* out, size_t length) {
  lanes::CtrXor<Avx512, 4>(rk, hi, lo, in, out, length);
}

void BlockTagsAvx512(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks,
                     size_t count, uint8_t* tags8) {
  lanes::Sm3Lanes<Avx512>::TwoGroupTags(inner, outer, blocks, count, tags8);
}

#if defined(__x86_64__)
[[gnu::target("bmi,bmi2")]] void EncodeStitchedAvx512Gfni(
    const uint32_t inner[8], const uint32_t outer[8], const uint32_t rk[32], const uint8_t* plain,
    uint8_t* out, size_t count, uint32_t sm3State[8], const uint8_t* sm3Data, size_t sm3Blocks) {
  stitch::EncodeRunWoven<Avx512>(inner, outer, rk, plain, out, count, sm3State, sm3Data, sm3Blocks);
}

[[gnu::target("bmi,bmi2")]] void DecodeStitchedAvx512Gfni(
    const uint32_t inner[8], const uint32_t outer[8], const uint32_t rk[32], const uint8_t* encoded,
    uint8_t* plain, size_t count, uint8_t* tags8, uint32_t sm3State[8], size_t sm3Blocks) {
  stitch::DecodeRunWoven<Avx512>(inner, outer, rk, encoded, plain, count, tags8, sm3State,
                                 sm3Blocks);
}
#endif

}  // namespace labelengine::simd
