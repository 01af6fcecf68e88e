// SPDX-License-Identifier: Apache-2.0
// A block run stitched with the content digest, for the AVX-512 kernel units
// of a 64-bit build (the woven code needs the 32 vector registers). The
// content SM3 is one chain of scalar rounds that leaves the vector units
// idle, and the run's vector work (the tags on SM3 lanes, SM4-CTR) is woven
// into its blocks a few rounds at a time, in the same straight block of
// code, so that both streams sit in the core's reorder window together. The
// bytes are those of the run and the digest apart.
//
// Included by the unit of one path with its traits V (simd_avx512.h, with
// the path's Sbox), like sm3_lanes.h and sm4_lanes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "secret/secret.h"
#include "sm3_avx512_stream.h"
#include "sm3_lanes.h"
#include "sm4_lanes.h"

namespace labelengine::simd::stitch {
namespace {

// The woven encoding, with the vector state in registers: each SM3 block of
// the content (64 scalar rounds, about 460 cycles on their chain) carries
// eight lane rounds of the tags or, once the tags are out, eight SM4 rounds
// of four batches, one after every second group of its rounds. The compiler schedules both inside
// one straight block of code. The tags' message expansion, the cipher's counters and stores run
// between the blocks.
template <class V, int G>
struct Woven {
  using R = typename V::R;
  static constexpr int kLanes = V::kLanes;
  // One group of lanes at a time: its state, the SM3 stream's and both
  // rounds' temporaries fit the 32 vector registers (two groups spill).
  static constexpr int kLaneRoundsPerBlock = 8;

  uint32_t* sm3;
  const uint8_t* sm3Data;
  size_t sm3Blocks;
  size_t sm3Done = 0;
  size_t sm3Limit = ~size_t{0};  // blocks of sm3Data ready to be read
  // The SM3 message words, wiped once when the run is done: a wipe per block
  // would be a call, and a call gives up every vector register.
  alignas(16) uint32_t sm3W[68] = {};
  alignas(16) uint32_t sm3Wx[64] = {};

  ~Woven() {
    seclabel::common::wipeMemory(sm3W, sizeof sm3W);
    seclabel::common::wipeMemory(sm3Wx, sizeof sm3Wx);
  }

  // One SM3 block, if any is left, with extra(g) after its groups of rounds;
  // without one, the extra work alone.
  template <class Extra>
  [[gnu::always_inline]] inline void Block(Extra&& extra) {
    if (sm3Done < sm3Blocks && sm3Done < sm3Limit) {
      CompressHookedWith(sm3W, sm3Wx, sm3, sm3Data + 64 * sm3Done, 1, extra);
      ++sm3Done;
    } else {
      [&]<int... g>(std::integer_sequence<int, g...>) __attribute__((always_inline)) {
        (extra(std::integral_constant<int, g>{}), ...);
      }
      (std::make_integer_sequence<int, 16>{});
    }
  }

  // Round j of the lanes; `late` (all ones from round 16 on) picks the
  // boolean functions, so that one body of code serves every round.
  [[gnu::always_inline]] static inline void LaneRound(R (&x)[G][8], R (&w)[G][68], int j,
                                                      __mmask16 late) {
    const R t = V::Set1(lanes::kRoundT.t[j]);
#pragma GCC unroll 2
    for (int k = 0; k < G; ++k) {
      R* st = x[k];
      const R a = st[0], b = st[1], c = st[2], d = st[3];
      const R e = st[4], f = st[5], g = st[6], h = st[7];
      const R ff = _mm512_mask_mov_epi32(V::Xor3(a, b, c), late, V::Majority(a, b, c));
      const R gg = _mm512_mask_mov_epi32(V::Xor3(e, f, g), late, V::Choose(e, f, g));
      const R a12 = V::template Rotl<12>(a);
      const R ss1 = V::template Rotl<7>(V::Add(V::Add(a12, e), t));
      const R ss2 = V::Xor(ss1, a12);
      const R tt1 = V::Add(V::Add(ff, d), V::Add(ss2, V::Xor(w[k][j], w[k][j + 4])));
      const R tt2 = V::Add(V::Add(gg, h), V::Add(ss1, w[k][j]));
      st[3] = c;
      st[2] = V::template Rotl<9>(b);
      st[1] = a;
      st[0] = tt1;
      st[7] = g;
      st[6] = V::template Rotl<19>(f);
      st[5] = e;
      st[4] = lanes::Sm3Lanes<V>::P0(tt2);
    }
  }

  // The state is copied into locals whose address never escapes: the SM3
  // rounds' compiler barriers would otherwise send it to memory and back
  // after every group.
  [[gnu::noinline, gnu::target("bmi,bmi2")]] void LaneRounds(R (&state)[G][8], R (&w)[G][68]) {
    R x[G][8];
    for (int k = 0; k < G; ++k) {
      for (int i = 0; i < 8; ++i) x[k][i] = state[k][i];
    }
    for (int j0 = 0; j0 < 64; j0 += kLaneRoundsPerBlock) {
      const __mmask16 late = j0 >= 16 ? 0xffff : 0;
      Block([&](auto g) __attribute__((always_inline)) {
        constexpr int kGroup = decltype(g)::value;
        constexpr int kEvery = 16 / kLaneRoundsPerBlock;
        if constexpr (kGroup % kEvery == kEvery - 1) {
          LaneRound(x, w, j0 + kGroup / kEvery, late);
        }
      });
    }
    for (int k = 0; k < G; ++k) {
      for (int i = 0; i < 8; ++i) state[k][i] = x[k][i];
    }
  }

  // The tags of count <= G * kLanes blocks into tags (stride apart).
  void Tags(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks, size_t count,
            uint8_t* tags, size_t stride) {
    alignas(64) int32_t offsets[G][kLanes];
    R base[G];
    R s[G][8];
    R w[G][68];
    R x[G][8];
    for (int k = 0; k < G; ++k) {
      for (int p = 0; p < kLanes; ++p) {
        const size_t lane = static_cast<size_t>(k * kLanes + p);
        offsets[k][p] = static_cast<int32_t>((lane < count ? lane : count - 1) * 256);
      }
      base[k] = V::LoadAligned(reinterpret_cast<const uint32_t*>(offsets[k]));
      for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(inner[i]);
    }
    for (int c = 0; c < 6; ++c) {
      for (int k = 0; k < G; ++k) {
        if (c < 4) {
          for (int i = 0; i < 16; ++i) w[k][i] = V::Gather(blocks + 64 * c + 4 * i, base[k]);
        } else if (c == 4) {
          for (int i = 0; i < 68; ++i) w[k][i] = V::Set1(lanes::kInnerPadding.w[i]);
        } else {
          for (int i = 0; i < 8; ++i) w[k][i] = s[k][i];
          w[k][8] = V::Set1(0x80000000u);
          for (int i = 9; i < 15; ++i) w[k][i] = V::Set1(0);
          w[k][15] = V::Set1((64 + 32) * 8);
          for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(outer[i]);
        }
        if (c != 4) {
          R* m = w[k];
          for (int j = 16; j < 68; ++j) {
            m[j] = V::Xor3(lanes::Sm3Lanes<V>::P1(
                               V::Xor3(m[j - 16], m[j - 9], V::template Rotl<15>(m[j - 3]))),
                           V::template Rotl<7>(m[j - 13]), m[j - 6]);
          }
        }
        for (int i = 0; i < 8; ++i) x[k][i] = s[k][i];
      }
      LaneRounds(x, w);
      for (int k = 0; k < G; ++k) {
        for (int i = 0; i < 8; ++i) s[k][i] = V::Xor(s[k][i], x[k][i]);
      }
    }
    alignas(64) uint32_t t0[kLanes], t1[kLanes];
    for (int k = 0; k < G; ++k) {
      V::StoreAligned(t0, s[k][0]);
      V::StoreAligned(t1, s[k][1]);
      for (size_t p = 0; p < static_cast<size_t>(kLanes) && k * kLanes + p < count; ++p) {
        uint8_t* tag = tags + stride * (k * kLanes + p);
        for (int i = 0; i < 4; ++i) {
          tag[i] = static_cast<uint8_t>(t0[p] >> (24 - 8 * i));
          tag[4 + i] = static_cast<uint8_t>(t1[p] >> (24 - 8 * i));
        }
      }
    }
    seclabel::common::wipeMemory(t0, sizeof t0);
    seclabel::common::wipeMemory(t1, sizeof t1);
    seclabel::common::wipeMemory(s, sizeof s);
    seclabel::common::wipeMemory(x, sizeof x);
    seclabel::common::wipeMemory(w, sizeof w);
  }
};

// SM4-CTR of count 256-byte blocks woven into SM3 blocks: four batches (four
// blocks) per group, their 32 rounds over four SM3 blocks. The cipher state
// stays in registers (its address never escapes), as in Sm4Batch.
template <class V, class W>
[[gnu::noinline, gnu::target("bmi,bmi2")]] void Sm4Woven(W& woven, const uint32_t* rk,
                                                         const uint8_t* in, size_t inStride,
                                                         uint8_t* out, size_t outStride,
                                                         const uint8_t* counters,
                                                         size_t counterStride, size_t count) {
  using R = typename V::R;
  using B = lanes::Sm4Batch<V, 1>;
  constexpr int K = 4;
  for (size_t first = 0; first < count; first += K) {
    R x[K][4];
    for (int k = 0; k < K; ++k) {
      const size_t block = first + k < count ? first + k : count - 1;
      uint64_t hi = 0;
      const uint8_t* t = counters + block * counterStride;
      for (int i = 0; i < 8; ++i) hi = (hi << 8) | t[i];
      B::Counters(hi, 0, x[k][0], x[k][1], x[k][2], x[k][3]);
    }
    for (int r0 = 0; r0 < 32; r0 += 8) {
      woven.Block([&](auto g) __attribute__((always_inline)) {
        constexpr int kGroup = decltype(g)::value;
        if constexpr (kGroup % 2 == 1) {
          constexpr int q = (kGroup / 2) & 3;  // the state word this round writes
          const R key = V::Set1(rk[r0 + kGroup / 2]);
#pragma GCC unroll 4
          for (int k = 0; k < K; ++k) {
            x[k][q] = V::Xor(
                x[k][q], B::Round(x[k][(q + 1) & 3], x[k][(q + 2) & 3], x[k][(q + 3) & 3], key));
          }
        }
      });
    }
    constexpr size_t kStep = sizeof(R);
    for (int k = 0; k < K && first + k < count; ++k) {
      const R a = x[k][0], b = x[k][1], c = x[k][2], d = x[k][3];
      const R t0 = V::UnpackLo32(d, c), t1 = V::UnpackLo32(b, a);
      const R t2 = V::UnpackHi32(d, c), t3 = V::UnpackHi32(b, a);
      const R o[4] = {V::UnpackLo64(t0, t1), V::UnpackHi64(t0, t1), V::UnpackLo64(t2, t3),
                      V::UnpackHi64(t2, t3)};
      const uint8_t* from = in + (first + k) * inStride;
      uint8_t* to = out + (first + k) * outStride;
      for (int r = 0; r < 4; ++r) {
        V::Store(to + r * kStep, V::Xor(V::Bswap32(o[r]), V::Load(from + r * kStep)));
      }
    }
  }
}

template <class V>
[[gnu::always_inline]] inline void EncodeRunWoven(const uint32_t inner[8], const uint32_t outer[8],
                                                  const uint32_t rk[32], const uint8_t* plain,
                                                  uint8_t* out, size_t count, uint32_t sm3State[8],
                                                  const uint8_t* sm3Data, size_t sm3Blocks) {
  constexpr size_t kLanes = V::kLanes;
  Woven<V, 1> woven{sm3State, sm3Data, sm3Blocks};
  for (size_t first = 0; first < count; first += kLanes) {
    const size_t n = count - first < kLanes ? count - first : kLanes;
    woven.Tags(inner, outer, plain + 256 * first, n, out + 264 * first, 264);
  }
  Sm4Woven<V>(woven, rk, plain, 256, out + 8, 264, out, 264, count);
  const size_t done = woven.sm3Done;
  if (done < sm3Blocks) {
    CompressHooked(sm3State, sm3Data + 64 * done, sm3Blocks - done, [](auto) {});
  }
}

// Decodes count (1..32) encoded blocks into plain (256 bytes each), writes
// their recomputed tags to tags8 (8 bytes each) for the caller to compare,
// and compresses the first sm3Blocks 64-byte blocks of plain into sm3State.
// The digest reads only decoded bytes: the cipher's first four blocks run
// alone, each next four beside SM3 blocks of those before, then the tags
// beside the rest.
template <class V>
[[gnu::always_inline]] inline void DecodeRunWoven(const uint32_t inner[8], const uint32_t outer[8],
                                                  const uint32_t rk[32], const uint8_t* encoded,
                                                  uint8_t* plain, size_t count, uint8_t* tags8,
                                                  uint32_t sm3State[8], size_t sm3Blocks) {
  constexpr size_t kLanes = V::kLanes;
  constexpr size_t kBatches = 4;
  Woven<V, 1> woven{sm3State, plain, sm3Blocks};
  woven.sm3Limit = 0;
  for (size_t first = 0; first < count; first += kBatches) {
    const size_t n = count - first < kBatches ? count - first : kBatches;
    Sm4Woven<V>(woven, rk, encoded + 264 * first + 8, 264, plain + 256 * first, 256,
                encoded + 264 * first, 264, n);
    woven.sm3Limit = (first + n) * 4;
  }
  for (size_t first = 0; first < count; first += kLanes) {
    const size_t n = count - first < kLanes ? count - first : kLanes;
    woven.Tags(inner, outer, plain + 256 * first, n, tags8 + 8 * first, 8);
  }
  const size_t done = woven.sm3Done;
  if (done < sm3Blocks) {
    CompressHooked(sm3State, plain + 64 * done, sm3Blocks - done, [](auto) {});
  }
}

}  // namespace
}  // namespace labelengine::simd::stitch
