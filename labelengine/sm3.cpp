// SPDX-License-Identifier: Apache-2.0
#include "sm3.h"

#include <bit>
#include <cstring>

#include "bytes.h"
#include "cpu_paths.h"
#include "secret/secret.h"
#include "secure.h"
#include "simd_kernels.h"

namespace labelengine {
namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// T_j rotated left by j mod 32, as every round uses it.
constexpr auto kRoundConstants = [] {
  struct Table {
    uint32_t t[64];
  } table{};
  // For example, j = 33 stores 0x7a879d8a rotated by 1, 0xf50f3b14. std::rotl is defined for a
  // count of 0, so j = 0 and j = 32 need no special case.
  for (int j = 0; j < 64; ++j) table.t[j] = std::rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
  return table;
}();

inline uint32_t P0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }

}  // namespace

// One round j over the working registers. The caller renames the registers
// from round to round (A..H -> D A B C H E F G) instead of moving values, so
// each round only writes B, D, F and H. W[j] and W[j+4] live in a 16-word
// window w; from round 12 on, the word W[j+4] is expanded into the slot of
// W[j-12], which no later round reads.
#define SM3_ROUND(j, A, B, C, D, E, F, G, H)                                              \
  do {                                                                                    \
    if constexpr ((j) >= 12) {                                                            \
      w[((j) + 4) & 15] =                                                                 \
          P1(w[((j) + 4) & 15] ^ w[((j) + 11) & 15] ^ std::rotl(w[((j) + 1) & 15], 15)) ^ \
          std::rotl(w[((j) + 7) & 15], 7) ^ w[((j) + 14) & 15];                           \
    }                                                                                     \
    const uint32_t a12 = std::rotl(A, 12);                                                \
    const uint32_t ss1 = std::rotl(a12 + E + kRoundConstants.t[j], 7);                    \
    const uint32_t ss2 = ss1 ^ a12;                                                       \
    const uint32_t wj = w[(j)&15];                                                        \
    const uint32_t wj4 = w[((j) + 4) & 15];                                               \
    uint32_t ff, gg;                                                                      \
    if constexpr ((j) < 16) {                                                             \
      ff = A ^ B ^ C;                                                                     \
      gg = E ^ F ^ G;                                                                     \
    } else {                                                                              \
      ff = (A & B) | ((A | B) & C);                                                       \
      gg = ((F ^ G) & E) ^ G;                                                             \
    }                                                                                     \
    const uint32_t tt1 = ff + D + ss2 + (wj ^ wj4);                                       \
    const uint32_t tt2 = gg + H + ss1 + wj;                                               \
    B = std::rotl(B, 9);                                                                  \
    D = tt1;                                                                              \
    F = std::rotl(F, 19);                                                                 \
    H = P0(tt2);                                                                          \
  } while (0)

// After four rounds the renaming has come full circle, so these groups can be chained with the
// same register names. j must be a constant expression, because SM3_ROUND tests it with if
// constexpr.
#define SM3_ROUND4(j)                       \
  SM3_ROUND(j, a, b, c, d, e, f, g, h);     \
  SM3_ROUND(j + 1, d, a, b, c, h, e, f, g); \
  SM3_ROUND(j + 2, c, d, a, b, g, h, e, f); \
  SM3_ROUND(j + 3, b, c, d, a, f, g, h, e)

namespace {

[[gnu::always_inline]] inline void CompressBlocks(uint32_t state[8], const uint8_t* blocks,
                                                  size_t count) {
  uint32_t w[16];
  for (; count > 0; --count, blocks += kSm3BlockSize) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SM3_ROUND4(0);
    SM3_ROUND4(4);
    SM3_ROUND4(8);
    SM3_ROUND4(12);
    SM3_ROUND4(16);
    SM3_ROUND4(20);
    SM3_ROUND4(24);
    SM3_ROUND4(28);
    SM3_ROUND4(32);
    SM3_ROUND4(36);
    SM3_ROUND4(40);
    SM3_ROUND4(44);
    SM3_ROUND4(48);
    SM3_ROUND4(52);
    SM3_ROUND4(56);
    SM3_ROUND4(60);
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
  }
  seclabel::common::wipeMemory(w, sizeof w);
}

void CompressPortable(uint32_t state[8], const uint8_t* blocks, size_t count) {
  CompressBlocks(state, blocks, count);
}

using CompressFn = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same code compiled for CPUs with BMI2 (non-destructive rotates) and
// AVX2: about a quarter faster. Chosen at run time, so the portable build
// still runs everywhere.
[[gnu::target("avx2,bmi2")]] void CompressAvx2Bmi2(uint32_t state[8], const uint8_t* blocks,
                                                   size_t count) {
  CompressBlocks(state, blocks, count);
}
#endif

// The portable path runs the portable code, so that forcing it measures and
// tests that code on any CPU.
CompressFn CompressFor(CpuPath path) {
  if (path == CpuPath::kPortable || !CpuSupports(path)) return CompressPortable;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
#if defined(LABELENGINE_X86_KERNELS)
  if ((path == CpuPath::kAvx512Vaes || path == CpuPath::kAvx512Gfni) &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    return simd::Sm3CompressAvx512;
  }
#endif
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return CompressAvx2Bmi2;
#endif
  return CompressPortable;
}

}  // namespace

void Sm3CompressOnPath(CpuPath path, uint32_t state[8], const uint8_t* blocks, size_t count) {
  CompressFor(path)(state, blocks, count);
}

void Sm3Compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
  static const CompressFn compress = CompressFor(ActiveCpuPath());
  compress(state, blocks, count);
}

#undef SM3_ROUND4
#undef SM3_ROUND

void Sm3Init(Sm3State* s) {
  std::memcpy(s->state, kIv, sizeof kIv);
  // The hash never reads buffer bytes beyond the pending ones; zeroing them keeps the whole struct
  // defined when it is copied.
  std::memset(s->buffer, 0, sizeof s->buffer);
  s->bitCount = 0;
}

void Sm3Update(Sm3State* s, const uint8_t* data, size_t length) {
  // Returns before data is used, so a null pointer with length 0 is accepted.
  if (length == 0) return;
  // Must be read before bitCount grows. After 70 bytes bitCount is 560, which gives 70 mod 64 = 6
  // pending bytes.
  size_t pending = static_cast<size_t>((s->bitCount >> 3) % kSm3BlockSize);
  s->bitCount += static_cast<uint64_t>(length) << 3;
  if (pending != 0) {
    // With 6 bytes pending and 100 new ones, 58 complete the buffer and the other 42 end up at its
    // start.
    const size_t take = kSm3BlockSize - pending < length ? kSm3BlockSize - pending : length;
    std::memcpy(s->buffer + pending, data, take);
    data += take;
    length -= take;
    pending += take;
    if (pending < kSm3BlockSize) return;
    Sm3Compress(s->state, s->buffer, 1);
  }
  const size_t whole = length / kSm3BlockSize;
  if (whole != 0) Sm3Compress(s->state, data, whole);
  data += whole * kSm3BlockSize;
  length -= whole * kSm3BlockSize;
  // The buffer is empty at this point, so the tail starts at offset 0. It is shorter than a block,
  // so an update never leaves the buffer full.
  if (length != 0) std::memcpy(s->buffer, data, length);
}

void Sm3Final(Sm3State* s, uint8_t digest[kSm3DigestSize]) {
  const uint64_t bits = s->bitCount;
  size_t pending = static_cast<size_t>((bits >> 3) % kSm3BlockSize);
  // At most 63 bytes are pending, so the marker byte has room.
  s->buffer[pending++] = 0x80;
  // The last 8 bytes are reserved for the length. With 55 pending bytes the marker ends at 56 and
  // one block is enough; with 56 it ends at 57, so this block is zero-filled and the length goes
  // into another.
  if (pending > kSm3BlockSize - 8) {
    std::memset(s->buffer + pending, 0, kSm3BlockSize - pending);
    Sm3Compress(s->state, s->buffer, 1);
    pending = 0;
  }
  std::memset(s->buffer + pending, 0, kSm3BlockSize - 8 - pending);
  StoreBe64(s->buffer + kSm3BlockSize - 8, bits);
  Sm3Compress(s->state, s->buffer, 1);
  for (int i = 0; i < 8; ++i) StoreBe32(digest + 4 * i, s->state[i]);
  WipeObject(s);
}

void Sm3Digest(const uint8_t* data, size_t length, uint8_t digest[kSm3DigestSize]) {
  Sm3State s;
  Sm3Init(&s);
  Sm3Update(&s, data, length);
  // Also wipes the local state, so no separate cleanup is needed here.
  Sm3Final(&s, digest);
}

}  // namespace labelengine
