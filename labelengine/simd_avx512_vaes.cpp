// SPDX-License-Identifier: Apache-2.0
// The AVX-512 + VAES kernel of SM4-CTR (compiled with those features; see
// simd_kernels.h), for CPUs with AVX-512 and no GFNI: the AES-NI path's
// S-box (simd_aesni.cpp) on 512-bit registers, 16 blocks per register,
// VAESENCLAST doing the AES S-box in all four 128-bit groups at once.
#include "simd_avx512.h"
#include "simd_kernels.h"
#include "simd_sm4_aes_maps.h"
#include "sm4_lanes.h"
#include "stitched_run.h"

namespace labelengine::simd {
namespace {

struct Avx512Vaes : Avx512 {
  static R Sbox(R x) { return aesmaps::Sbox512(x); }
};

}  // namespace

void Sm4CtrBlocksAvx512Vaes(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                            size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  // 4 batches of 16 blocks: 64 SM4 blocks in flight, an eighth of a run of
  // 32 256-byte blocks.
  lanes::CtrXorBlocks<Avx512Vaes, 4>(rk, hi, in, inStride, out, outStride, count);
}

void Sm4CtrAvx512Vaes(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                      uint8_t* out, size_t length) {
  lanes::CtrXor<Avx512Vaes, 4>(rk, hi, lo, in, out, length);
}

#if defined(__x86_64__)
[[gnu::target("bmi,bmi2")]] void EncodeStitchedAvx512Vaes(
    const uint32_t inner[8], const uint32_t outer[8], const uint32_t rk[32], const uint8_t* plain,
    uint8_t* out, size_t count, uint32_t sm3State[8], const uint8_t* sm3Data, size_t sm3Blocks) {
  stitch::EncodeRunWoven<Avx512Vaes>(inner, outer, rk, plain, out, count, sm3State, sm3Data,
                                     sm3Blocks);
}

[[gnu::target("bmi,bmi2")]] void DecodeStitchedAvx512Vaes(
    const uint32_t inner[8], const uint32_t outer[8], const uint32_t rk[32], const uint8_t* encoded,
    uint8_t* plain, size_t count, uint8_t* tags8, uint32_t sm3State[8], size_t sm3Blocks) {
  stitch::DecodeRunWoven<Avx512Vaes>(inner, outer, rk, encoded, plain, count, tags8, sm3State,
                                     sm3Blocks);
}
#endif

}  // namespace labelengine::simd
