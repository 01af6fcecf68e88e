// SPDX-License-Identifier: Apache-2.0
// The AVX-512 + GFNI kernels (compiled with those features; see
// simd_kernels.h). SM4's S-box is an affine map, an inversion in GF(2^8) and
// another affine map; GFNI does the inversion in the AES field, so the maps
// also carry the field isomorphism between SM4's and AES's polynomials.
#include <immintrin.h>

#include "simd_kernels.h"
#include "sm3_lanes.h"
#include "sm4_lanes.h"

namespace labelengine::simd {
namespace {

// The zero-masked forms of rotate, unpack and gather: GCC 12's unmasked forms start
// from an "undefined" register, which its own flow analysis then reports as
// uninitialized.
struct Avx512 {
  using R = __m512i;
  static constexpr int kLanes = 16;
  static constexpr int kGroups = 4;

  static R Set1(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static R Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(uint8_t* p, R v) { _mm512_storeu_si512(p, v); }
  static R LoadAligned(const uint32_t* p) { return _mm512_load_si512(p); }
  static void StoreAligned(uint32_t* p, R v) { _mm512_store_si512(p, v); }
  static R Xor(R a, R b) { return _mm512_xor_si512(a, b); }
  static R Xor3(R a, R b, R c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static R Majority(R a, R b, R c) { return _mm512_ternarylogic_epi32(a, b, c, 0xe8); }
  static R Choose(R e, R f, R g) { return _mm512_ternarylogic_epi32(e, f, g, 0xca); }
  static R Add(R a, R b) { return _mm512_add_epi32(a, b); }
  template <int N>
  static R Rotl(R x) {
    return _mm512_maskz_rol_epi32(0xffff, x, N);
  }
  static R Sbox(R x) {
    const R pre = _mm512_set1_epi64(0x4c287db91a22505dLL);
    const R post = _mm512_set1_epi64(static_cast<long long>(0xf3ab34a974a6b589ULL));
    return _mm512_gf2p8affineinv_epi64_epi8(_mm512_gf2p8affine_epi64_epi8(x, pre, 0x3e), post,
                                            0xd3);
  }
  static R Linear(R x) {
    return _mm512_ternarylogic_epi32(_mm512_ternarylogic_epi32(x, Rotl<2>(x), Rotl<10>(x), 0x96),
                                     Rotl<18>(x), Rotl<24>(x), 0x96);
  }
  static R Bswap32(R x) {
    const R mask = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(x, mask);
  }
  static R UnpackLo32(R a, R b) { return _mm512_maskz_unpacklo_epi32(0xffff, a, b); }
  static R UnpackHi32(R a, R b) { return _mm512_maskz_unpackhi_epi32(0xffff, a, b); }
  static R UnpackLo64(R a, R b) { return _mm512_maskz_unpacklo_epi64(0xff, a, b); }
  static R UnpackHi64(R a, R b) { return _mm512_maskz_unpackhi_epi64(0xff, a, b); }
  static R Gather(const uint8_t* base, R offsets) {
    return Bswap32(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, offsets, base, 1));
  }
};

}  // namespace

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
  lanes::Sm3Lanes<Avx512>::Tags(inner, outer, blocks, count, tags8);
}

}  // namespace labelengine::simd
