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

  // Where V rotates with shifts (V::kByteRotationIsShuffle), x <<< 17 and
  // x <<< 23 are taken as (x <<< 9) <<< 8 and (x <<< 15) <<< 8, a rotation by
  // a whole byte being one shuffle; with a rotation instruction the two
  // rotations stay independent.
  static constexpr bool kChainByteRotation = requires { requires V::kByteRotationIsShuffle; };
  [[gnu::always_inline]] static inline R P0(R x) {
    const R r9 = V::template Rotl<9>(x);
    if constexpr (kChainByteRotation) return V::Xor3(x, r9, V::template Rotl<8>(r9));
    return V::Xor3(x, r9, V::template Rotl<17>(x));
  }
  [[gnu::always_inline]] static inline R P1(R x) {
    const R r15 = V::template Rotl<15>(x);
    if constexpr (kChainByteRotation) return V::Xor3(x, r15, V::template Rotl<8>(r15));
    return V::Xor3(x, r15, V::template Rotl<23>(x));
  }

  // One compression, in each of G independent groups of lanes, of the
  // message words w[g][0, 16) (extended to 68 words in place, unless
  // `expanded` says they already hold all 68) into the state s[g]. The
  // groups' rounds are interleaved: a round depends on the one before it, so
  // one group alone leaves the vector units waiting on that chain, and a
  // second group's independent round fills the wait. Fully unrolled, and kept
  // out of line so that its one copy serves every call.
  template <int G>
  [[gnu::noinline]] static void Compress(R (*s)[8], R (*w)[68], bool expanded) {
    if (!expanded) {
#pragma GCC unroll 52
      for (int j = 16; j < 68; ++j) {
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g) {
          R* x = w[g];
          x[j] = V::Xor3(P1(V::Xor3(x[j - 16], x[j - 9], V::template Rotl<15>(x[j - 3]))),
                         V::template Rotl<7>(x[j - 13]), x[j - 6]);
        }
      }
    }
    static_assert(G == 1 || G == 2);
    // Named locals, not arrays: the compiler keeps them in registers.
    struct State {
      R a, b, c, d, e, f, g, h;
    };
    auto load = [](const R* in) {
      return State{in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]};
    };
    State x0 = load(s[0]), x1 = G == 2 ? load(s[G - 1]) : State{};
    auto round = [](State& x, const R* wk, int j, R ff, R gg) {
      const R a12 = V::template Rotl<12>(x.a);
      const R ss1 = V::template Rotl<7>(V::Add(V::Add(a12, x.e), V::Set1(kRoundT.t[j])));
      const R ss2 = V::Xor(ss1, a12);
      const R tt1 = V::Add(V::Add(ff, x.d), V::Add(ss2, V::Xor(wk[j], wk[j + 4])));
      const R tt2 = V::Add(V::Add(gg, x.h), V::Add(ss1, wk[j]));
      x.d = x.c;
      x.c = V::template Rotl<9>(x.b);
      x.b = x.a;
      x.a = tt1;
      x.h = x.g;
      x.g = V::template Rotl<19>(x.f);
      x.f = x.e;
      x.e = P0(tt2);
    };
    auto early = [&](State& x, const R* wk, int j) {
      round(x, wk, j, V::Xor3(x.a, x.b, x.c), V::Xor3(x.e, x.f, x.g));
    };
    auto late = [&](State& x, const R* wk, int j) {
      round(x, wk, j, V::Majority(x.a, x.b, x.c), V::Choose(x.e, x.f, x.g));
    };
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      early(x0, w[0], j);
      if constexpr (G == 2) early(x1, w[G - 1], j);
    }
#pragma GCC unroll 48
    for (int j = 16; j < 64; ++j) {
      late(x0, w[0], j);
      if constexpr (G == 2) late(x1, w[G - 1], j);
    }
    auto store = [](R* out, const State& x) {
      out[0] = V::Xor(out[0], x.a);
      out[1] = V::Xor(out[1], x.b);
      out[2] = V::Xor(out[2], x.c);
      out[3] = V::Xor(out[3], x.d);
      out[4] = V::Xor(out[4], x.e);
      out[5] = V::Xor(out[5], x.f);
      out[6] = V::Xor(out[6], x.g);
      out[7] = V::Xor(out[7], x.h);
    };
    store(s[0], x0);
    if constexpr (G == 2) store(s[G - 1], x1);
  }

  // The HMAC tags (first 8 bytes) of count <= G * kLanes 256-byte blocks,
  // block i in lane i % kLanes of group i / kLanes; lanes past count repeat
  // the last block and are not stored.
  template <int G>
  [[gnu::always_inline]] static inline void GroupTags(const uint32_t inner[8],
                                                      const uint32_t outer[8],
                                                      const uint8_t* blocks, size_t count,
                                                      uint8_t* tags8) {
    constexpr size_t kLanes = V::kLanes;
    alignas(64) int32_t offsets[G][kLanes];
    R base[G];
    R s[G][8];
    R w[G][68];
    for (int k = 0; k < G; ++k) {
      for (size_t p = 0; p < kLanes; ++p) {
        const size_t lane = k * kLanes + p;
        const size_t block = lane < count ? lane : count - 1;
        offsets[k][p] = static_cast<int32_t>(block * 256);
      }
      base[k] = V::LoadAligned(reinterpret_cast<const uint32_t*>(offsets[k]));
      for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(inner[i]);
    }
    for (int m = 0; m < 4; ++m) {
      for (int k = 0; k < G; ++k) {
        for (int i = 0; i < 16; ++i) w[k][i] = V::Gather(blocks + 64 * m + 4 * i, base[k]);
      }
      Compress<G>(s, w, false);
    }
    for (int k = 0; k < G; ++k) {
      for (int i = 0; i < 68; ++i) w[k][i] = V::Set1(kInnerPadding.w[i]);
    }
    Compress<G>(s, w, true);
    // The outer hash: its message is the inner digest, whose big-endian words
    // are the state words themselves.
    for (int k = 0; k < G; ++k) {
      for (int i = 0; i < 8; ++i) w[k][i] = s[k][i];
      w[k][8] = V::Set1(0x80000000u);
      for (int i = 9; i < 15; ++i) w[k][i] = V::Set1(0);
      w[k][15] = V::Set1((64 + 32) * 8);
      for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(outer[i]);
    }
    Compress<G>(s, w, false);
    alignas(64) uint32_t t0[kLanes], t1[kLanes];
    for (int k = 0; k < G; ++k) {
      V::StoreAligned(t0, s[k][0]);
      V::StoreAligned(t1, s[k][1]);
      for (size_t p = 0; p < kLanes && k * kLanes + p < count; ++p) {
        uint8_t* tag = tags8 + 8 * (k * kLanes + p);
        for (int i = 0; i < 4; ++i) {
          tag[i] = static_cast<uint8_t>(t0[p] >> (24 - 8 * i));
          tag[4 + i] = static_cast<uint8_t>(t1[p] >> (24 - 8 * i));
        }
      }
    }
    seclabel::common::wipeMemory(w, sizeof w);
    seclabel::common::wipeMemory(s, sizeof s);
    seclabel::common::wipeMemory(t0, sizeof t0);
    seclabel::common::wipeMemory(t1, sizeof t1);
  }

  // The HMAC tags of count <= kLanes blocks, one group of lanes.
  [[gnu::always_inline]] static inline void Tags(const uint32_t inner[8], const uint32_t outer[8],
                                                 const uint8_t* blocks, size_t count,
                                                 uint8_t* tags8) {
    GroupTags<1>(inner, outer, blocks, count, tags8);
  }

  // The tags of count <= 2 * kLanes blocks: two groups at once where there
  // are blocks for both and the CPU mode has the vector registers that hold
  // both groups' states (a 64-bit build); a 32-bit build, with 8, codes one
  // group after the other.
  [[gnu::always_inline]] static inline void TwoGroupTags(const uint32_t inner[8],
                                                         const uint32_t outer[8],
                                                         const uint8_t* blocks, size_t count,
                                                         uint8_t* tags8) {
    constexpr size_t kLanes = V::kLanes;
    if (count <= kLanes) {
      Tags(inner, outer, blocks, count, tags8);
    } else if constexpr (sizeof(void*) == 8) {
      GroupTags<2>(inner, outer, blocks, count, tags8);
    } else {
      Tags(inner, outer, blocks, kLanes, tags8);
      Tags(inner, outer, blocks + 256 * kLanes, count - kLanes, tags8 + 8 * kLanes);
    }
  }
};

}  // namespace labelengine::simd::lanes
