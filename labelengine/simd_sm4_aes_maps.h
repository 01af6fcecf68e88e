// SPDX-License-Identifier: Apache-2.0
// SM4's S-box through the AES S-box on 256-bit registers, for the AVX2 kernel
// units that have the AES S-box at 256 bits (VAES) or per 128-bit half
// (AES-NI). Included only by those units, each compiled for its own features,
// inside an anonymous namespace of theirs (see simd_aesni.cpp for the maps).
#pragma once

#include <immintrin.h>

namespace labelengine::simd {
namespace {
namespace aesmaps {

inline __m256i Table(int b0, int b1, int b2, int b3, int b4, int b5, int b6, int b7, int b8, int b9,
                     int b10, int b11, int b12, int b13, int b14, int b15) {
  return _mm256_broadcastsi128_si256(_mm_setr_epi8(
      static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
      static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6), static_cast<char>(b7),
      static_cast<char>(b8), static_cast<char>(b9), static_cast<char>(b10), static_cast<char>(b11),
      static_cast<char>(b12), static_cast<char>(b13), static_cast<char>(b14),
      static_cast<char>(b15)));
}

// Two 16-entry lookups per byte, one per nibble, XORed.
inline __m256i Nibbles(__m256i x, __m256i lo, __m256i hi) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  return _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x, mask)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(x, 4), mask)));
}

// aesEncLast(t) must be AESENCLAST of each 128-bit half of t with a zero key.
template <class AesEncLast>
[[gnu::always_inline]] inline __m256i Sbox256(__m256i x, AesEncLast aesEncLast) {
  const __m256i preLo = Table(0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91,
                              0x1d, 0x24, 0xa8, 0x14, 0x98);
  const __m256i preHi = Table(0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26,
                              0xfa, 0xcd, 0x11, 0xe3, 0x3f);
  const __m256i postLo = Table(0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3, 0xc1,
                               0x79, 0x35, 0x8d, 0xff, 0x47);
  const __m256i postHi = Table(0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20, 0x90,
                               0x70, 0x5d, 0xbd, 0x0d, 0xed);
  // AESENCLAST shifts the rows first; this shuffle undoes it.
  const __m256i invShiftRows = Table(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
  const __m256i t = _mm256_shuffle_epi8(Nibbles(x, preLo, preHi), invShiftRows);
  return Nibbles(aesEncLast(t), postLo, postHi);
}

#ifdef __AVX512BW__
// The same on 512-bit registers, VAESENCLAST on all four 128-bit groups.
inline __m512i Nibbles512(__m512i x, __m512i lo, __m512i hi) {
  const __m512i mask = _mm512_set1_epi8(0x0f);
  return _mm512_xor_si512(_mm512_shuffle_epi8(lo, _mm512_and_si512(x, mask)),
                          _mm512_shuffle_epi8(hi, _mm512_and_si512(_mm512_srli_epi16(x, 4), mask)));
}

[[gnu::always_inline]] inline __m512i Sbox512(__m512i x) {
  // The zero-masked broadcast: see simd_avx512.h.
  const auto wide = [](__m256i t) { return _mm512_maskz_broadcast_i64x4(0xff, t); };
  const __m512i preLo = wide(Table(0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91,
                                   0x1d, 0x24, 0xa8, 0x14, 0x98));
  const __m512i preHi = wide(Table(0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26,
                                   0xfa, 0xcd, 0x11, 0xe3, 0x3f));
  const __m512i postLo = wide(Table(0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3,
                                    0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47));
  const __m512i postHi = wide(Table(0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20,
                                    0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed));
  const __m512i invShiftRows = wide(Table(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
  const __m512i t = _mm512_shuffle_epi8(Nibbles512(x, preLo, preHi), invShiftRows);
  return Nibbles512(_mm512_aesenclast_epi128(t, _mm512_setzero_si512()), postLo, postHi);
}
#endif

}  // namespace aesmaps
}  // namespace
}  // namespace labelengine::simd
