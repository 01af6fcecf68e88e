// SPDX-License-Identifier: Apache-2.0
// The AVX2 lane traits of the kernels (see sm4_lanes.h and sm3_lanes.h), for
// the kernel units compiled for AVX2 alone (SM3) and for AVX2 + GFNI (SM4,
// the only user of this Sbox; the AVX2 + VAES and AVX2 + AES-NI units derive
// their traits from these with an Sbox of their own). Each unit gets its own
// copy, in its own anonymous namespace, so nothing compiled for these features
// is shared.
#ifndef SECLABEL_LABELENGINE_SIMD_AVX2_H_
#define SECLABEL_LABELENGINE_SIMD_AVX2_H_

#include <immintrin.h>

#include <cstdint>

namespace labelengine::simd {
namespace {

struct Avx2 {
  using R = __m256i;
  static constexpr int kLanes = 8;
  static constexpr int kGroups = 2;

  static R Set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static R Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
  static void Store(uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<R*>(p), v); }
  static R LoadAligned(const uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const R*>(p));
  }
  static void StoreAligned(uint32_t* p, R v) { _mm256_store_si256(reinterpret_cast<R*>(p), v); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R Xor3(R a, R b, R c) { return Xor(Xor(a, b), c); }
  static R Majority(R a, R b, R c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(_mm256_or_si256(a, b), c));
  }
  static R Choose(R e, R f, R g) { return Xor(_mm256_and_si256(Xor(f, g), e), g); }
  static R Add(R a, R b) { return _mm256_add_epi32(a, b); }
  // A rotation by a whole byte is one byte shuffle, not two shifts and an or.
  static constexpr bool kByteRotationIsShuffle = true;
  template <int N>
  static R Rotl(R x) {
    if constexpr (N == 8) {
      return _mm256_shuffle_epi8(x, Bytes(3, 0, 1, 2));
    } else {
      return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
    }
  }
  static R Bytes(int b0, int b1, int b2, int b3) {
    const __m128i m = _mm_setr_epi8(
        static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
        static_cast<char>(b0 + 4), static_cast<char>(b1 + 4), static_cast<char>(b2 + 4),
        static_cast<char>(b3 + 4), static_cast<char>(b0 + 8), static_cast<char>(b1 + 8),
        static_cast<char>(b2 + 8), static_cast<char>(b3 + 8), static_cast<char>(b0 + 12),
        static_cast<char>(b1 + 12), static_cast<char>(b2 + 12), static_cast<char>(b3 + 12));
    return _mm256_broadcastsi128_si256(m);
  }
  static R Sbox(R x) {
    const R pre = _mm256_set1_epi64x(0x4c287db91a22505dLL);
    const R post = _mm256_set1_epi64x(static_cast<long long>(0xf3ab34a974a6b589ULL));
    return _mm256_gf2p8affineinv_epi64_epi8(_mm256_gf2p8affine_epi64_epi8(x, pre, 0x3e), post,
                                            0xd3);
  }
  // x ^ x<<<2 ^ x<<<10 ^ x<<<18 ^ x<<<24 = x ^ x<<<24 ^ (x ^ x<<<8 ^ x<<<16)<<<2, the
  // byte rotations being byte shuffles.
  static R Linear(R x) {
    const R r8 = _mm256_shuffle_epi8(x, Bytes(3, 0, 1, 2));
    const R r16 = _mm256_shuffle_epi8(x, Bytes(2, 3, 0, 1));
    const R r24 = _mm256_shuffle_epi8(x, Bytes(1, 2, 3, 0));
    return Xor3(x, r24, Rotl<2>(Xor3(x, r8, r16)));
  }
  static R Bswap32(R x) { return _mm256_shuffle_epi8(x, Bytes(3, 2, 1, 0)); }
  static R UnpackLo32(R a, R b) { return _mm256_unpacklo_epi32(a, b); }
  static R UnpackHi32(R a, R b) { return _mm256_unpackhi_epi32(a, b); }
  static R UnpackLo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  static R UnpackHi64(R a, R b) { return _mm256_unpackhi_epi64(a, b); }
  static R Gather(const uint8_t* base, R offsets) {
    return Bswap32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offsets, 1));
  }
};

}  // namespace
}  // namespace labelengine::simd

#endif  // SECLABEL_LABELENGINE_SIMD_AVX2_H_
