// SPDX-License-Identifier: Apache-2.0
// The SM3 compression of one stream with the message expansion on 128-bit
// AVX-512VL registers and scalar rounds, for the units compiled for AVX-512
// F/VL with BMI1 and BMI2 (each unit gets its own copy, in its own anonymous
// namespace, as with simd_avx512.h). The rounds stay scalar: one stream is a
// chain of rounds, each waiting on the last, and a scalar round's chain
// (seven one-cycle steps from E to the next E) is shorter than a vector
// one's. The vector units take the expansion, well over a third of the
// scalar instructions, off the integer units the rounds need.
//
// Other work can be woven into the rounds: CompressHooked calls
// hook(std::integral_constant<int, g>) after rounds 4g .. 4g + 3 of every
// block, and that work issues beside the rounds while they wait on their
// chain.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "secret/secret.h"

namespace labelengine::simd {
namespace {

// T_j rotated left by j mod 32, as every round uses it.
constexpr auto kRoundConstants = [] {
  struct Table {
    uint32_t t[64];
  } table{};
  for (int j = 0; j < 64; ++j) table.t[j] = std::rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
  return table;
}();

inline uint32_t P0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }

inline __m128i Xor3(__m128i a, __m128i b, __m128i c) {
  return _mm_ternarylogic_epi32(a, b, c, 0x96);
}

// W[j, j + 4) from the sixteen words before them, held as x0..x3 (x0 the
// oldest). W[j + 3] needs W[j], so the first pass leaves its term out of
// lane 3, and P1 being linear, P1(rotl(W[j], 15)) is added there after.
inline __m128i ExpandFour(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i w9 = _mm_alignr_epi8(x2, x1, 12);   // W[j-9 .. j-6]
  const __m128i w3 = _mm_srli_si128(x3, 4);         // W[j-3 .. j-1], 0
  const __m128i w13 = _mm_alignr_epi8(x1, x0, 12);  // W[j-13 .. j-10]
  const __m128i w6 = _mm_alignr_epi8(x3, x2, 8);    // W[j-6 .. j-3]
  const __m128i t = Xor3(x0, w9, _mm_rol_epi32(w3, 15));
  const __m128i rest = _mm_xor_si128(_mm_rol_epi32(w13, 7), w6);
  __m128i r = _mm_xor_si128(Xor3(t, _mm_rol_epi32(t, 15), _mm_rol_epi32(t, 23)), rest);
  const __m128i u = _mm_rol_epi32(_mm_slli_si128(r, 12), 15);
  return _mm_xor_si128(r, Xor3(u, _mm_rol_epi32(u, 15), _mm_rol_epi32(u, 23)));
}

// One round j over the working registers, renamed from round to round (A..H
// -> D A B C H E F G) so that each round only writes B, D, F and H. The sums
// are grouped so that the chain from E to the next E is as short as the
// round allows: E + (rotl(A, 12) + T_j), then ss1 joins the terms already
// summed. The empty asm keeps the compiler from folding the constant into a
// three-operand LEA, which takes two cycles on that chain.
#define SM3_ROUND(j, A, B, C, D, E, F, G, H)      \
  do {                                            \
    const uint32_t a12 = std::rotl(A, 12);        \
    uint32_t a12t = a12 + kRoundConstants.t[j];   \
    __asm__("" : "+r"(a12t));                     \
    const uint32_t hw = H + w[j];                 \
    const uint32_t dw = D + wx[j];                \
    const uint32_t ss1 = std::rotl(E + a12t, 7);  \
    const uint32_t ss2 = ss1 ^ a12;               \
    uint32_t tt1, tt2;                            \
    if constexpr ((j) < 16) {                     \
      tt1 = (A ^ B ^ C) + dw + ss2;               \
      tt2 = ((E ^ F ^ G) + hw) + ss1;             \
    } else {                                      \
      tt1 = ((A & B) | ((A | B) & C)) + dw + ss2; \
      tt2 = (ss1 + (~E & G)) + ((E & F) + hw);    \
    }                                             \
    B = std::rotl(B, 9);                          \
    D = tt1;                                      \
    F = std::rotl(F, 19);                         \
    H = P0(tt2);                                  \
  } while (0)

// Four words of the expansion (W[16 + 4s, 20 + 4s) and W'[12 + 4s, 16 + 4s))
// then rounds 4g .. 4g + 3, with s = g: each group of words is ready three
// groups of rounds before its first use, so the expansion's own latency
// stays hidden behind the rounds. The rounds read the words from memory: the
// barrier keeps the compiler from taking them out of the vector registers
// lane by lane instead, which is slower.
#define SM3_GROUP(g)                                                                           \
  do {                                                                                         \
    if constexpr ((g) < 13) {                                                                  \
      const __m128i next = ExpandFour(x0, x1, x2, x3);                                         \
      _mm_store_si128(reinterpret_cast<__m128i*>(w + 16 + 4 * (g)), next);                     \
      _mm_store_si128(reinterpret_cast<__m128i*>(wx + 12 + 4 * (g)), _mm_xor_si128(x3, next)); \
      x0 = x1;                                                                                 \
      x1 = x2;                                                                                 \
      x2 = x3;                                                                                 \
      x3 = next;                                                                               \
    }                                                                                          \
    __asm__ volatile("" ::: "memory");                                                         \
    SM3_ROUND(4 * (g), a, b, c, d, e, f, g_, h);                                               \
    SM3_ROUND(4 * (g) + 1, d, a, b, c, h, e, f, g_);                                           \
    SM3_ROUND(4 * (g) + 2, c, d, a, b, g_, h, e, f);                                           \
    SM3_ROUND(4 * (g) + 3, b, c, d, a, f, g_, h, e);                                           \
    hook(std::integral_constant<int, (g)>{});                                                  \
  } while (0)

// The message words in caller's memory (w: 68 words, wx: 64, both 16-byte
// aligned), left for the caller to wipe: a run of calls wipes them once.
template <class Hook>
[[gnu::always_inline]] inline void CompressHookedWith(uint32_t* w, uint32_t* wx, uint32_t state[8],
                                                      const uint8_t* blocks, size_t count,
                                                      Hook&& hook) {
  const __m128i byteSwap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  for (; count > 0; --count, blocks += 64) {
    __m128i x0 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byteSwap);
    __m128i x1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byteSwap);
    __m128i x2 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byteSwap);
    __m128i x3 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byteSwap);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 4), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 8), x2);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 12), x3);
    _mm_store_si128(reinterpret_cast<__m128i*>(wx), _mm_xor_si128(x0, x1));
    _mm_store_si128(reinterpret_cast<__m128i*>(wx + 4), _mm_xor_si128(x1, x2));
    _mm_store_si128(reinterpret_cast<__m128i*>(wx + 8), _mm_xor_si128(x2, x3));
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g_ = state[6], h = state[7];
    SM3_GROUP(0);
    SM3_GROUP(1);
    SM3_GROUP(2);
    SM3_GROUP(3);
    SM3_GROUP(4);
    SM3_GROUP(5);
    SM3_GROUP(6);
    SM3_GROUP(7);
    SM3_GROUP(8);
    SM3_GROUP(9);
    SM3_GROUP(10);
    SM3_GROUP(11);
    SM3_GROUP(12);
    SM3_GROUP(13);
    SM3_GROUP(14);
    SM3_GROUP(15);
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g_;
    state[7] ^= h;
  }
}

template <class Hook>
[[gnu::always_inline]] inline void CompressHooked(uint32_t state[8], const uint8_t* blocks,
                                                  size_t count, Hook&& hook) {
  alignas(16) uint32_t w[68];   // W[j]
  alignas(16) uint32_t wx[64];  // W'[j] = W[j] ^ W[j + 4]
  CompressHookedWith(w, wx, state, blocks, count, hook);
  seclabel::common::wipeMemory(w, sizeof w);
  seclabel::common::wipeMemory(wx, sizeof wx);
}

#undef SM3_GROUP
#undef SM3_ROUND

}  // namespace
}  // namespace labelengine::simd
