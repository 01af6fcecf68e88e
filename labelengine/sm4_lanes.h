// SPDX-License-Identifier: Apache-2.0
// SM4-CTR over the lanes of a vector type, shared by the kernels of every
// vector path. Included only by the kernel translation units, each with its
// own traits type V in an anonymous namespace, so every instantiation stays
// inside the unit compiled for its features.
//
// V provides: R (the register type), kLanes (32-bit lanes), kGroups (128-bit
// groups), Set1, Load/Store (unaligned), LoadAligned, Xor, Add, Sbox (the SM4
// S-box on every byte), Linear (x ^ x<<<2 ^ x<<<10 ^ x<<<18 ^ x<<<24 per
// lane), Bswap32, Unpack{Lo,Hi}{32,64} (within each 128-bit group).
#pragma once

#include <cstddef>
#include <cstdint>

#include "secret/secret.h"
#include "simd_kernels.h"

namespace labelengine::simd::lanes {

// The counter block of lane p: within 128-bit group g = p / 4 and element
// r = p % 4, it is block kGroups * r + g of the batch, so that after the 4x4
// transposition within each group, register r holds blocks kGroups * r ..
// kGroups * r + kGroups - 1 in order and is stored as one piece.
template <class V>
constexpr uint32_t LaneBlock(int p) {
  return static_cast<uint32_t>(V::kGroups * (p % 4) + p / 4);
}

template <class V, int K>
struct Sm4Batch {
  using R = typename V::R;
  static constexpr size_t kBlocks = static_cast<size_t>(V::kLanes);

  // The four state words of the counter blocks (hi, lo) + LaneBlock(p).
  [[gnu::always_inline]] static inline void Counters(uint64_t hi, uint64_t lo, R& a, R& b, R& c,
                                                     R& d) {
    const uint32_t lo32 = static_cast<uint32_t>(lo);
    if (lo32 <= 0xffffffffu - (kBlocks - 1)) {
      alignas(64) uint32_t offsets[V::kLanes];
      for (int p = 0; p < V::kLanes; ++p) offsets[p] = LaneBlock<V>(p);
      a = V::Set1(static_cast<uint32_t>(hi >> 32));
      b = V::Set1(static_cast<uint32_t>(hi));
      c = V::Set1(static_cast<uint32_t>(lo >> 32));
      d = V::Add(V::Set1(lo32), V::LoadAligned(offsets));
      return;
    }
    // A carry out of the low word within the batch: lane by lane.
    alignas(64) uint32_t wa[V::kLanes], wb[V::kLanes], wc[V::kLanes], wd[V::kLanes];
    for (int p = 0; p < V::kLanes; ++p) {
      const uint64_t l = lo + LaneBlock<V>(p);
      const uint64_t h = hi + (l < lo ? 1 : 0);
      wa[p] = static_cast<uint32_t>(h >> 32);
      wb[p] = static_cast<uint32_t>(h);
      wc[p] = static_cast<uint32_t>(l >> 32);
      wd[p] = static_cast<uint32_t>(l);
    }
    a = V::LoadAligned(wa);
    b = V::LoadAligned(wb);
    c = V::LoadAligned(wc);
    d = V::LoadAligned(wd);
  }

  [[gnu::always_inline]] static inline R Round(R x1, R x2, R x3, R key) {
    return V::Linear(V::Sbox(V::Xor(V::Xor(x1, x2), V::Xor(x3, key))));
  }

  // For each k < K: out[k][0, kBatchBytes) = in[k] XOR the keystream of the
  // kBlocks counter blocks from (hi[k], lo[k]); in[k] may be null for the
  // bare keystream.
  static constexpr size_t kBatchBytes = kBlocks * 16;
  [[gnu::always_inline]] static inline void Run(const uint32_t* rk, const uint64_t* hi,
                                                const uint64_t* lo, const uint8_t* const* in,
                                                uint8_t* const* out) {
    R a[K], b[K], c[K], d[K];
    for (int k = 0; k < K; ++k) Counters(hi[k], lo[k], a[k], b[k], c[k], d[k]);
    for (int i = 0; i < 32; i += 4) {
      const R k0 = V::Set1(rk[i]), k1 = V::Set1(rk[i + 1]);
      const R k2 = V::Set1(rk[i + 2]), k3 = V::Set1(rk[i + 3]);
      for (int k = 0; k < K; ++k) a[k] = V::Xor(a[k], Round(b[k], c[k], d[k], k0));
      for (int k = 0; k < K; ++k) b[k] = V::Xor(b[k], Round(c[k], d[k], a[k], k1));
      for (int k = 0; k < K; ++k) c[k] = V::Xor(c[k], Round(d[k], a[k], b[k], k2));
      for (int k = 0; k < K; ++k) d[k] = V::Xor(d[k], Round(a[k], b[k], c[k], k3));
    }
    constexpr size_t kStep = sizeof(R);
    for (int k = 0; k < K; ++k) {
      // The block's words leave in reverse order: d, c, b, a.
      const R t0 = V::UnpackLo32(d[k], c[k]), t1 = V::UnpackLo32(b[k], a[k]);
      const R t2 = V::UnpackHi32(d[k], c[k]), t3 = V::UnpackHi32(b[k], a[k]);
      R o[4] = {V::UnpackLo64(t0, t1), V::UnpackHi64(t0, t1), V::UnpackLo64(t2, t3),
                V::UnpackHi64(t2, t3)};
      for (int r = 0; r < 4; ++r) {
        R v = V::Bswap32(o[r]);
        if (in[k] != nullptr) v = V::Xor(v, V::Load(in[k] + r * kStep));
        V::Store(out[k] + r * kStep, v);
      }
    }
  }
};

// The whole counter-mode operation: K batches at a time while they fill,
// then single batches, then the tail through a wiped keystream buffer.
template <class V, int K>
[[gnu::always_inline]] inline void CtrXor(const uint32_t* rk, uint64_t hi, uint64_t lo,
                                          const uint8_t* in, uint8_t* out, size_t length) {
  using Wide = Sm4Batch<V, K>;
  using One = Sm4Batch<V, 1>;
  constexpr size_t kBatch = One::kBatchBytes;
  uint64_t his[K], los[K];
  const uint8_t* ins[K];
  uint8_t* outs[K];
  auto next = [&](int k) {
    his[k] = hi;
    los[k] = lo;
    ins[k] = in;
    outs[k] = out;
    const uint64_t l = lo + One::kBlocks;
    hi += l < lo ? 1 : 0;
    lo = l;
    in += kBatch;
    out += kBatch;
    length -= kBatch;
  };
  while (length >= K * kBatch) {
    for (int k = 0; k < K; ++k) next(k);
    Wide::Run(rk, his, los, ins, outs);
  }
  while (length >= kBatch) {
    next(0);
    One::Run(rk, his, los, ins, outs);
  }
  if (length != 0) {
    alignas(64) uint8_t stream[kBatch];
    const uint8_t* none[1] = {nullptr};
    uint8_t* to[1] = {stream};
    One::Run(rk, &hi, &lo, none, to);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
    seclabel::common::wipeMemory(stream, sizeof stream);
  }
}

// Counter mode over count 256-byte blocks, each from its own counter block
// (hi[i], 0): block i is read at in + i * inStride and written at out + i *
// outStride. K batches at a time, whichever blocks they belong to.
template <class V, int K>
[[gnu::always_inline]] inline void CtrXorBlocks(const uint32_t* rk, const uint64_t* hi,
                                                const uint8_t* in, size_t inStride, uint8_t* out,
                                                size_t outStride, size_t count) {
  using Wide = Sm4Batch<V, K>;
  using One = Sm4Batch<V, 1>;
  constexpr size_t kPerBlock = 256 / One::kBatchBytes;
  static_assert(kPerBlock * One::kBatchBytes == 256);
  const size_t batches = count * kPerBlock;
  uint64_t his[K], los[K];
  const uint8_t* ins[K];
  uint8_t* outs[K];
  auto set = [&](int k, size_t batch) {
    const size_t block = batch / kPerBlock, part = batch % kPerBlock;
    his[k] = hi[block];
    los[k] = part * One::kBlocks;
    ins[k] = in + block * inStride + part * One::kBatchBytes;
    outs[k] = out + block * outStride + part * One::kBatchBytes;
  };
  size_t batch = 0;
  for (; batch + K <= batches; batch += K) {
    for (int k = 0; k < K; ++k) set(k, batch + static_cast<size_t>(k));
    Wide::Run(rk, his, los, ins, outs);
  }
  for (; batch < batches; ++batch) {
    set(0, batch);
    One::Run(rk, his, los, ins, outs);
  }
}

}  // namespace labelengine::simd::lanes
