// SPDX-License-Identifier: Apache-2.0
// A block run stitched with the content digest, for the AVX-512 kernel units
// (x86-64: both tag groups and the SM4 batches need the 32 vector
// registers). The content SM3 is one chain of scalar rounds that leaves the
// vector units idle; the run's vector work (the tags on SM3 lanes, SM4-CTR)
// is cut into small steps, each a few hundred instructions, and one step is
// issued between groups of four SM3 rounds, so that both streams sit in the
// core's reorder window together. The steps keep their state in memory
// between calls; the bytes are those of the run and the digest apart.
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

// The tags of up to 32 256-byte blocks (two groups of 16 lanes; one where
// there are at most 16 blocks), as Sm3Lanes::GroupTags computes them: four
// message compressions, the padding one and the outer one, each cut into
// steps of about a hundred instructions.
template <class V>
struct TagSteps {
  using R = typename V::R;
  static constexpr int kLanes = V::kLanes;
  R s[2][8];
  R x[2][8];
  R w[2][68];
  R base[2];
  const uint32_t* inner;
  const uint32_t* outer;
  const uint8_t* blocks;
  uint8_t* tags;  // 8 bytes per block
  size_t tagStride;
  size_t count;
  int groups;
  int compression = 0;  // 0..3 message, 4 padding, 5 outer, 6 done
  int step = 0;         // within the compression: message words, expansion, rounds

  void Init(const uint32_t* innerMid, const uint32_t* outerMid, const uint8_t* plains, size_t n,
            uint8_t* tagOut, size_t stride) {
    inner = innerMid;
    outer = outerMid;
    blocks = plains;
    count = n;
    tags = tagOut;
    tagStride = stride;
    groups = n > static_cast<size_t>(kLanes) ? 2 : 1;
    alignas(64) int32_t offsets[kLanes];
    for (int k = 0; k < groups; ++k) {
      for (int p = 0; p < kLanes; ++p) {
        const size_t lane = static_cast<size_t>(k * kLanes + p);
        offsets[p] = static_cast<int32_t>((lane < count ? lane : count - 1) * 256);
      }
      base[k] = V::LoadAligned(reinterpret_cast<const uint32_t*>(offsets));
      for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(inner[i]);
    }
  }

  // Steps per compression: the message words four at a time (one step for
  // the padding block, which comes expanded, and for the outer block), the
  // expansion four words at a time, then one round per step.
  static constexpr int kGatherSteps = 4;
  static constexpr int kExpandSteps = 13;
  static constexpr int kRoundSteps = 64;
  static constexpr int StartsOf(int c) { return c < 4 ? kGatherSteps : 1; }
  static constexpr int ExpandsOf(int c) { return c == 4 ? 0 : kExpandSteps; }
  static constexpr int kSteps = 4 * kGatherSteps + 2 + 5 * kExpandSteps + 6 * kRoundSteps;

  bool Done() const { return compression == 6; }

  [[gnu::always_inline]] inline void Start(int part) {
    for (int k = 0; k < groups; ++k) {
      if (compression < 4) {
        for (int i = 4 * part; i < 4 * part + 4; ++i) {
          w[k][i] = V::Gather(blocks + 64 * compression + 4 * i, base[k]);
        }
      } else if (compression == 4) {
        for (int i = 0; i < 68; ++i) w[k][i] = V::Set1(lanes::kInnerPadding.w[i]);
      } else {
        // The outer hash: its message is the inner digest.
        for (int i = 0; i < 8; ++i) w[k][i] = s[k][i];
        w[k][8] = V::Set1(0x80000000u);
        for (int i = 9; i < 15; ++i) w[k][i] = V::Set1(0);
        w[k][15] = V::Set1((64 + 32) * 8);
        for (int i = 0; i < 8; ++i) s[k][i] = V::Set1(outer[i]);
      }
      if (part == StartsOf(compression) - 1) {
        for (int i = 0; i < 8; ++i) x[k][i] = s[k][i];
      }
    }
  }

  [[gnu::always_inline]] inline void Expand(int part) {
    const int from = 16 + 4 * part;
    for (int j = from; j < from + 4; ++j) {
      for (int k = 0; k < groups; ++k) {
        R* m = w[k];
        m[j] = V::Xor3(lanes::Sm3Lanes<V>::P1(
                           V::Xor3(m[j - 16], m[j - 9], V::template Rotl<15>(m[j - 3]))),
                       V::template Rotl<7>(m[j - 13]), m[j - 6]);
      }
    }
  }

  [[gnu::always_inline]] static inline void Round(R* st, const R* wk, int j) {
    const R a = st[0], b = st[1], c = st[2], d = st[3];
    const R e = st[4], f = st[5], g = st[6], h = st[7];
    const R ff = j < 16 ? V::Xor3(a, b, c) : V::Majority(a, b, c);
    const R gg = j < 16 ? V::Xor3(e, f, g) : V::Choose(e, f, g);
    const R a12 = V::template Rotl<12>(a);
    const R ss1 = V::template Rotl<7>(V::Add(V::Add(a12, e), V::Set1(lanes::kRoundT.t[j])));
    const R ss2 = V::Xor(ss1, a12);
    const R tt1 = V::Add(V::Add(ff, d), V::Add(ss2, V::Xor(wk[j], wk[j + 4])));
    const R tt2 = V::Add(V::Add(gg, h), V::Add(ss1, wk[j]));
    st[3] = c;
    st[2] = V::template Rotl<9>(b);
    st[1] = a;
    st[0] = tt1;
    st[7] = g;
    st[6] = V::template Rotl<19>(f);
    st[5] = e;
    st[4] = lanes::Sm3Lanes<V>::P0(tt2);
  }

  // Round j; after the last, the compression's result.
  [[gnu::always_inline]] inline void Rounds(int j) {
    for (int k = 0; k < groups; ++k) Round(x[k], w[k], j);
    if (j == kRoundSteps - 1) {
      for (int k = 0; k < groups; ++k) {
        for (int i = 0; i < 8; ++i) s[k][i] = V::Xor(s[k][i], x[k][i]);
      }
      if (compression == 5) Store();
      ++compression;
      step = -1;
    }
  }

  void Store() {
    alignas(64) uint32_t t0[kLanes], t1[kLanes];
    for (int k = 0; k < groups; ++k) {
      V::StoreAligned(t0, s[k][0]);
      V::StoreAligned(t1, s[k][1]);
      for (size_t p = 0; p < static_cast<size_t>(kLanes) && k * kLanes + p < count; ++p) {
        uint8_t* tag = tags + tagStride * (k * kLanes + p);
        for (int i = 0; i < 4; ++i) {
          tag[i] = static_cast<uint8_t>(t0[p] >> (24 - 8 * i));
          tag[4 + i] = static_cast<uint8_t>(t1[p] >> (24 - 8 * i));
        }
      }
    }
    seclabel::common::wipeMemory(t0, sizeof t0);
    seclabel::common::wipeMemory(t1, sizeof t1);
  }

  // One step; false once every tag is out.
  [[gnu::always_inline]] inline bool Step() {
    if (Done()) return false;
    const int starts = StartsOf(compression), expands = ExpandsOf(compression);
    if (step < starts) {
      Start(step);
    } else if (step < starts + expands) {
      Expand(step - starts);
    } else {
      Rounds(step - starts - expands);
    }
    ++step;
    return true;
  }

  void Wipe() {
    seclabel::common::wipeMemory(s, sizeof s);
    seclabel::common::wipeMemory(x, sizeof x);
    seclabel::common::wipeMemory(w, sizeof w);
  }
};

// SM4-CTR over up to 32 256-byte blocks (one batch of 16 SM4 blocks each,
// the counters (hi[i], 0..15)), four batches at a time as Sm4Batch<V, 4>
// runs them: a start step, one step per round, one store step per batch.
template <class V>
struct Sm4Steps {
  using R = typename V::R;
  static constexpr int K = 4;
  static constexpr int kRounds = 32;
  static_assert(V::kLanes * 16 == 256, "one batch per 256-byte block");

  R x[K][4];  // the four state words of each batch, rotating: x[k][i % 4] is X_i
  const uint32_t* rk;
  const uint8_t* in;
  size_t inStride;
  uint8_t* out;
  size_t outStride;
  const uint8_t* counterTags;  // the block's counter: big-endian 8 bytes here
  size_t counterStride;
  size_t count;
  size_t first = 0;  // first block of the batches in flight
  int step = 0;

  void Init(const uint32_t* roundKeys, const uint8_t* from, size_t fromStride, uint8_t* to,
            size_t toStride, const uint8_t* counters, size_t stride, size_t n) {
    rk = roundKeys;
    in = from;
    inStride = fromStride;
    out = to;
    outStride = toStride;
    counterTags = counters;
    counterStride = stride;
    count = n;
  }

  static constexpr int StepsFor(size_t n) {
    return static_cast<int>((n + K - 1) / K) * (1 + kRounds + K);
  }
  bool Done() const { return first >= count; }
  // Blocks coded so far (their output is written).
  size_t Coded() const { return first < count ? first : count; }

  [[gnu::always_inline]] inline bool Step() {
    if (Done()) return false;
    if (step == 0) {
      for (int k = 0; k < K; ++k) {
        const size_t block = first + k < count ? first + k : count - 1;
        uint64_t hi = 0;
        const uint8_t* t = counterTags + block * counterStride;
        for (int i = 0; i < 8; ++i) hi = (hi << 8) | t[i];
        lanes::Sm4Batch<V, 1>::Counters(hi, 0, x[k][0], x[k][1], x[k][2], x[k][3]);
      }
    } else if (step <= kRounds) {
      const int i = step - 1;
      const R key = V::Set1(rk[i]);
      using B = lanes::Sm4Batch<V, 1>;
      for (int k = 0; k < K; ++k) {
        R* v = x[k];
        v[i & 3] = V::Xor(v[i & 3], B::Round(v[(i + 1) & 3], v[(i + 2) & 3], v[(i + 3) & 3], key));
      }
    } else {
      const int k = step - 1 - kRounds;
      if (first + k < count) {
        constexpr size_t kStep = sizeof(R);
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
      if (k == K - 1) {
        first += K;
        step = 0;
        return true;
      }
    }
    ++step;
    return true;
  }

  void Wipe() { seclabel::common::wipeMemory(x, sizeof x); }
};

inline constexpr size_t kHooksPerSm3Block = 8;

// Spreads `steps` steps evenly over `hooks` calls (Bresenham): true when
// this call should take one.
struct Spread {
  size_t steps;
  size_t hooks;
  size_t credit = 0;
  bool Take() {
    credit += steps;
    if (credit < hooks) return false;
    credit -= hooks;
    return true;
  }
};


// The woven encoding, with the vector state in registers: each SM3 block of
// the content (64 scalar rounds, about 460 cycles on their chain) carries
// four lane rounds of the tags (one after every fourth group of its rounds)
// or, once the tags are out, eight SM4 rounds of four batches (one after
// every second group). The compiler schedules both inside one straight
// block of code. The tags' message expansion, the cipher's counters and
// stores run between the blocks.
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
    if (sm3Done < sm3Blocks) {
      CompressHookedWith(sm3W, sm3Wx, sm3, sm3Data + 64 * sm3Done, 1, [](size_t) {}, extra);
      ++sm3Done;
    } else {
      [&]<int... g>(std::integer_sequence<int, g...>) __attribute__((always_inline)) {
        (extra(std::integral_constant<int, g>{}), ...);
      }(std::make_integer_sequence<int, 16>{});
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
  [[gnu::noinline]] void LaneRounds(R (&state)[G][8], R (&w)[G][68]) {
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
[[gnu::noinline]] void Sm4Woven(W& woven, const uint32_t* rk, const uint8_t* in, size_t inStride,
                                uint8_t* out, size_t outStride, const uint8_t* counters,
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
            x[k][q] = V::Xor(x[k][q], B::Round(x[k][(q + 1) & 3], x[k][(q + 2) & 3],
                                               x[k][(q + 3) & 3], key));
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
[[gnu::always_inline]] inline void EncodeRunWoven(const uint32_t inner[8],
                                                  const uint32_t outer[8], const uint32_t rk[32],
                                                  const uint8_t* plain, uint8_t* out,
                                                  size_t count, uint32_t sm3State[8],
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
    CompressHooked(sm3State, sm3Data + 64 * done, sm3Blocks - done, [](size_t) {}, [](auto) {});
  }
}

// Encodes count (1..32) plain blocks into out (264 bytes each: tag, then
// SM4-CTR), and compresses the sm3Blocks 64-byte blocks at sm3Data into
// sm3State, all in one loop. out must not overlap plain.
template <class V>
[[gnu::always_inline]] inline void EncodeRun(const uint32_t inner[8], const uint32_t outer[8],
                                             const uint32_t rk[32], const uint8_t* plain,
                                             uint8_t* out, size_t count, uint32_t sm3State[8],
                                             const uint8_t* sm3Data, size_t sm3Blocks) {
  TagSteps<V> tags;
  Sm4Steps<V> sm4;
  tags.Init(inner, outer, plain, count, out, 264);
  sm4.Init(rk, plain, 256, out + 8, 264, out, 264, count);
  Spread spread{static_cast<size_t>(TagSteps<V>::kSteps + Sm4Steps<V>::StepsFor(count)),
                sm3Blocks * kHooksPerSm3Block};
  // One copy of the step code, called from every hook: inlined at each, it
  // would outgrow the micro-op cache.
  auto step = [&]() __attribute__((noinline)) {
    if (!tags.Step()) sm4.Step();
  };
  CompressHooked(
      sm3State, sm3Data, sm3Blocks, [](size_t) {},
      [&](auto) {
        if (spread.Take()) step();
      });
  while (!sm4.Done()) step();
  tags.Wipe();
  sm4.Wipe();
}

// Decodes count (1..32) encoded blocks into plain (256 bytes each), writes
// their recomputed tags to tags8 (8 bytes each) for the caller to compare,
// and compresses the first sm3Blocks 64-byte blocks of plain into sm3State,
// each only once it is decoded, all in one loop.
template <class V>
[[gnu::always_inline]] inline void DecodeRun(const uint32_t inner[8], const uint32_t outer[8],
                                             const uint32_t rk[32], const uint8_t* encoded,
                                             uint8_t* plain, size_t count, uint8_t* tags8,
                                             uint32_t sm3State[8], size_t sm3Blocks) {
  TagSteps<V> tags;
  Sm4Steps<V> sm4;
  sm4.Init(rk, encoded + 8, 264, plain, 256, encoded, 264, count);
  tags.Init(inner, outer, plain, count, tags8, 8);
  Spread spread{static_cast<size_t>(TagSteps<V>::kSteps + Sm4Steps<V>::StepsFor(count)),
                sm3Blocks * kHooksPerSm3Block};
  auto step = [&]() __attribute__((noinline)) {
    if (!sm4.Step()) tags.Step();
  };
  CompressHooked(
      sm3State, plain, sm3Blocks,
      [&](size_t i) {
        while (sm4.Coded() * 4 <= i) step();
      },
      [&](auto) {
        if (spread.Take()) step();
      });
  while (!tags.Done()) step();
  tags.Wipe();
  sm4.Wipe();
}

}  // namespace
}  // namespace labelengine::simd::stitch
