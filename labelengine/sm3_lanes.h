// SPDX-License-Identifier: Apache-2.0
// SM3 over the lanes of a vector type: one independent message per 32-bit
// lane. Used for the block tags, whose messages all have the same shape (a
// 64-byte key block already absorbed in the midstate, then 256 bytes). Shared
// by the kernel translation units in the same way as sm4_lanes.h.
//
// V provides, beyond the SM4 needs: Rotl<n>, Or, And, AndNot (~a & b),
// Gather (the big-endian word at base + offsets[p] of lane p), Xor3, Majority
// and Choose (per lane, bitwise).
#pragma once

#include <cstddef>
#include <cstdint>

#include "secret/secret.h"
#include "simd_kernels.h"

namespace labelengine::simd::lanes {

// The message words of the inner hash's padding block (0x80, zeros, the bit
// length of key block + 256 bytes), expanded: the same block in every lane
// and for every key, so its expansion is done once, here.
struct PaddingWords {
  uint32_t w[68];
};
constexpr PaddingWords kInnerPadding = [] {
  auto rotl = [](uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); };
  auto p1 = [&](uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); };
  PaddingWords p{};
  p.w[0] = 0x80000000u;
  p.w[15] = (64 + 256) * 8;
  for (int j = 16; j < 68; ++j) {
    p.w[j] =
        p1(p.w[j - 16] ^ p.w[j - 9] ^ rotl(p.w[j - 3], 15)) ^ rotl(p.w[j - 13], 7) ^ p.w[j - 6];
  }
  return p;
}();

// T_j rotated left by j mod 32, as round j uses it.
struct RoundConstants {
  uint32_t t[64];
};
constexpr RoundConstants kRoundT = [] {
  RoundConstants c{};
  for (int j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
    const int n = j % 32;
    c.t[j] = n == 0 ? t : (t << n) | (t >> (32 - n));
  }
  return c;
}();

template <class V>
struct Sm3Lanes {
  using R = typename V::R;

  [[gnu::always_inline]] static inline R P0(R x) {
    return V::Xor3(x, V::template Rotl<9>(x), V::template Rotl<17>(x));
  }
  [[gnu::always_inline]] static inline R P1(R x) {
    return V::Xor3(x, V::template Rotl<15>(x), V::template Rotl<23>(x));
  }

  // One compression of the message words w[0, 16) (w is extended to 68
  // words in place, unless `expanded` says it already holds all 68) into the
  // state s. Fully unrolled, and kept out of line so that its one copy
  // serves every call.
  [[gnu::noinline]] static void Compress(R s[8], R w[68], bool expanded) {
    if (!expanded) {
#pragma GCC unroll 52
      for (int j = 16; j < 68; ++j) {
        w[j] = V::Xor3(P1(V::Xor3(w[j - 16], w[j - 9], V::template Rotl<15>(w[j - 3]))),
                       V::template Rotl<7>(w[j - 13]), w[j - 6]);
      }
    }
    R a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    auto round = [&](int j, R ff, R gg) {
      const R a12 = V::template Rotl<12>(a);
      const R ss1 = V::template Rotl<7>(V::Add(V::Add(a12, e), V::Set1(kRoundT.t[j])));
      const R ss2 = V::Xor(ss1, a12);
      const R tt1 = V::Add(V::Add(ff, d), V::Add(ss2, V::Xor(w[j], w[j + 4])));
      const R tt2 = V::Add(V::Add(gg, h), V::Add(ss1, w[j]));
      d = c;
      c = V::template Rotl<9>(b);
      b = a;
      a = tt1;
      h = g;
      g = V::template Rotl<19>(f);
      f = e;
      e = P0(tt2);
    };
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) round(j, V::Xor3(a, b, c), V::Xor3(e, f, g));
#pragma GCC unroll 48
    for (int j = 16; j < 64; ++j) round(j, V::Majority(a, b, c), V::Choose(e, f, g));
    s[0] = V::Xor(s[0], a);
    s[1] = V::Xor(s[1], b);
    s[2] = V::Xor(s[2], c);
    s[3] = V::Xor(s[3], d);
    s[4] = V::Xor(s[4], e);
    s[5] = V::Xor(s[5], f);
    s[6] = V::Xor(s[6], g);
    s[7] = V::Xor(s[7], h);
  }

  // The HMAC tags (first 8 bytes) of count <= kLanes 256-byte blocks; lanes
  // past count repeat the last block and are not stored.
  [[gnu::always_inline]] static inline void Tags(const uint32_t inner[8], const uint32_t outer[8],
                                                 const uint8_t* blocks, size_t count,
                                                 uint8_t* tags8) {
    alignas(64) int32_t offsets[V::kLanes];
    for (int p = 0; p < V::kLanes; ++p) {
      const size_t block = static_cast<size_t>(p) < count ? static_cast<size_t>(p) : count - 1;
      offsets[p] = static_cast<int32_t>(block * 256);
    }
    const R base = V::LoadAligned(reinterpret_cast<const uint32_t*>(offsets));
    R s[8];
    for (int i = 0; i < 8; ++i) s[i] = V::Set1(inner[i]);
    R w[68];
    for (int m = 0; m < 4; ++m) {
      for (int i = 0; i < 16; ++i) w[i] = V::Gather(blocks + 64 * m + 4 * i, base);
      Compress(s, w, false);
    }
    for (int i = 0; i < 68; ++i) w[i] = V::Set1(kInnerPadding.w[i]);
    Compress(s, w, true);
    // The outer hash: its message is the inner digest, whose big-endian words
    // are the state words themselves.
    for (int i = 0; i < 8; ++i) w[i] = s[i];
    w[8] = V::Set1(0x80000000u);
    for (int i = 9; i < 15; ++i) w[i] = V::Set1(0);
    w[15] = V::Set1((64 + 32) * 8);
    for (int i = 0; i < 8; ++i) s[i] = V::Set1(outer[i]);
    Compress(s, w, false);
    alignas(64) uint32_t t0[V::kLanes], t1[V::kLanes];
    V::StoreAligned(t0, s[0]);
    V::StoreAligned(t1, s[1]);
    for (size_t p = 0; p < count; ++p) {
      for (int i = 0; i < 4; ++i) {
        tags8[8 * p + i] = static_cast<uint8_t>(t0[p] >> (24 - 8 * i));
        tags8[8 * p + 4 + i] = static_cast<uint8_t>(t1[p] >> (24 - 8 * i));
      }
    }
    seclabel::common::wipeMemory(w, sizeof w);
    seclabel::common::wipeMemory(s, sizeof s);
    seclabel::common::wipeMemory(t0, sizeof t0);
    seclabel::common::wipeMemory(t1, sizeof t1);
  }
};

}  // namespace labelengine::simd::lanes
