#include "sm3.h"

#include <bit>
#include <cstring>

#include "bytes.h"
#include "cpu_paths.h"
#include "secure.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace labelengine {
namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// T_j rotated left by j mod 32, as every round uses it.
constexpr auto kRoundConstants = [] {
  struct Table {
    uint32_t t[64];
  } table{};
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
  platform::SecureWipe(w, sizeof w);
}

void CompressPortable(uint32_t state[8], const uint8_t* blocks, size_t count) {
  CompressBlocks(state, blocks, count);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SM3_X86_DISPATCH 1

// The rounds as SM3_ROUND, with W[j] and W[j] ^ W[j+4] read from the
// block's expanded words instead of expanded between the rounds.
#define SM3_ROUND_EXPANDED(j, A, B, C, D, E, F, G, H)                  \
  do {                                                                 \
    const uint32_t a12 = std::rotl(A, 12);                             \
    const uint32_t ss1 = std::rotl(a12 + E + kRoundConstants.t[j], 7); \
    const uint32_t ss2 = ss1 ^ a12;                                    \
    uint32_t ff, gg;                                                   \
    if constexpr ((j) < 16) {                                          \
      ff = A ^ B ^ C;                                                  \
      gg = E ^ F ^ G;                                                  \
    } else {                                                           \
      ff = (A & B) | ((A | B) & C);                                    \
      gg = ((F ^ G) & E) ^ G;                                          \
    }                                                                  \
    const uint32_t tt1 = ff + D + ss2 + wx[j];                         \
    const uint32_t tt2 = gg + H + ss1 + w[j];                          \
    B = std::rotl(B, 9);                                               \
    D = tt1;                                                           \
    F = std::rotl(F, 19);                                              \
    H = P0(tt2);                                                       \
  } while (0)

#define SM3_ROUND4_EXPANDED(j)                       \
  SM3_ROUND_EXPANDED(j, a, b, c, d, e, f, g, h);     \
  SM3_ROUND_EXPANDED(j + 1, d, a, b, c, h, e, f, g); \
  SM3_ROUND_EXPANDED(j + 2, c, d, a, b, g, h, e, f); \
  SM3_ROUND_EXPANDED(j + 3, b, c, d, a, f, g, h, e)

template <int N>
[[gnu::target("avx2,bmi2"), gnu::always_inline]] inline __m128i Rotl128(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

[[gnu::target("avx2,bmi2"), gnu::always_inline]] inline __m128i P1x4(__m128i x) {
  return _mm_xor_si128(x, _mm_xor_si128(Rotl128<15>(x), Rotl128<23>(x)));
}

// The same rounds for CPUs with BMI2 (non-destructive rotates) and AVX2, the
// message expansion four words at a time on the vector unit, where it runs
// beside the scalar rounds instead of taking their units. Chosen at run time,
// so the portable build still runs everywhere.
[[gnu::target("avx2,bmi2")]] void CompressAvx2Bmi2(uint32_t state[8], const uint8_t* blocks,
                                                   size_t count) {
  alignas(16) uint32_t w[68];
  alignas(16) uint32_t wx[64];
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  for (; count > 0; --count, blocks += kSm3BlockSize) {
    __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), bswap);
    __m128i x1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), bswap);
    __m128i x2 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), bswap);
    __m128i x3 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), bswap);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 4), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 8), x2);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 12), x3);
    _mm_store_si128(reinterpret_cast<__m128i*>(wx), _mm_xor_si128(x0, x1));
    _mm_store_si128(reinterpret_cast<__m128i*>(wx + 4), _mm_xor_si128(x1, x2));
    _mm_store_si128(reinterpret_cast<__m128i*>(wx + 8), _mm_xor_si128(x2, x3));
    // x0..x3 hold W[j-16, j); each step makes W[j, j+4). Its last word needs
    // W[j], made in the same step: that lane is computed without it first and
    // its term added after (P1 is linear, so it can be added on its own). A
    // step runs beside every four rounds, 12 rounds before its words are used.
    auto expand = [&](int j) __attribute__((target("avx2,bmi2"), always_inline)) {
      const __m128i w16 = x0;
      const __m128i w13 = _mm_alignr_epi8(x1, x0, 12);
      const __m128i w9 = _mm_alignr_epi8(x2, x1, 12);
      const __m128i w6 = _mm_alignr_epi8(x3, x2, 8);
      const __m128i w3 = _mm_srli_si128(x3, 4);
      __m128i v = _mm_xor_si128(P1x4(_mm_xor_si128(_mm_xor_si128(w16, w9), Rotl128<15>(w3))),
                                _mm_xor_si128(Rotl128<7>(w13), w6));
      v = _mm_xor_si128(v, P1x4(Rotl128<15>(_mm_slli_si128(v, 12))));
      _mm_store_si128(reinterpret_cast<__m128i*>(w + j), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(wx + j - 4), _mm_xor_si128(x3, v));
      x0 = x1;
      x1 = x2;
      x2 = x3;
      x3 = v;
    };
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    expand(16);
    SM3_ROUND4_EXPANDED(0);
    expand(20);
    SM3_ROUND4_EXPANDED(4);
    expand(24);
    SM3_ROUND4_EXPANDED(8);
    expand(28);
    SM3_ROUND4_EXPANDED(12);
    expand(32);
    SM3_ROUND4_EXPANDED(16);
    expand(36);
    SM3_ROUND4_EXPANDED(20);
    expand(40);
    SM3_ROUND4_EXPANDED(24);
    expand(44);
    SM3_ROUND4_EXPANDED(28);
    expand(48);
    SM3_ROUND4_EXPANDED(32);
    expand(52);
    SM3_ROUND4_EXPANDED(36);
    expand(56);
    SM3_ROUND4_EXPANDED(40);
    expand(60);
    SM3_ROUND4_EXPANDED(44);
    expand(64);
    SM3_ROUND4_EXPANDED(48);
    SM3_ROUND4_EXPANDED(52);
    SM3_ROUND4_EXPANDED(56);
    SM3_ROUND4_EXPANDED(60);
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
  }
  platform::SecureWipe(w, sizeof w);
  platform::SecureWipe(wx, sizeof wx);
}

#undef SM3_ROUND4_EXPANDED
#undef SM3_ROUND_EXPANDED

// Not on the portable path, so that forcing it runs the portable SM3 too.
bool CpuHasAvx2Bmi2() {
  __builtin_cpu_init();
  return ActiveCpuPath() != CpuPath::kPortable && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("bmi2");
}
#endif

}  // namespace

void Sm3Compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
#ifdef SM3_X86_DISPATCH
  static const bool useAvx2Bmi2 = CpuHasAvx2Bmi2();
  if (useAvx2Bmi2) {
    CompressAvx2Bmi2(state, blocks, count);
    return;
  }
#endif
  CompressPortable(state, blocks, count);
}

#undef SM3_ROUND4
#undef SM3_ROUND

void Sm3Init(Sm3State* s) {
  std::memcpy(s->state, kIv, sizeof kIv);
  std::memset(s->buffer, 0, sizeof s->buffer);
  s->bitCount = 0;
}

void Sm3Update(Sm3State* s, const uint8_t* data, size_t length) {
  if (length == 0) return;
  size_t pending = static_cast<size_t>((s->bitCount >> 3) % kSm3BlockSize);
  s->bitCount += static_cast<uint64_t>(length) << 3;
  if (pending != 0) {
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
  if (length != 0) std::memcpy(s->buffer, data, length);
}

void Sm3Final(Sm3State* s, uint8_t digest[kSm3DigestSize]) {
  const uint64_t bits = s->bitCount;
  size_t pending = static_cast<size_t>((bits >> 3) % kSm3BlockSize);
  s->buffer[pending++] = 0x80;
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
  Sm3Final(&s, digest);
}

}  // namespace labelengine
