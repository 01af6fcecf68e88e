// SPDX-License-Identifier: Apache-2.0
// The SSSE3 + AES-NI kernel of SM4-CTR (compiled with those features; see
// simd_kernels.h). SM4's S-box is an affine map, an inversion in GF(2^8) and
// another affine map. AESENCLAST does the AES S-box (inversion in the AES
// field, then AES's own affine map), so the maps around it carry the field
// isomorphism and undo AES's map; each is applied as two 16-entry lookups,
// one per nibble. AESENCLAST's row shift is cancelled by shuffling first.
#include <immintrin.h>

#include "simd_kernels.h"
#include "sm4_lanes.h"

namespace labelengine::simd {
namespace {

// The set of vector operations handed to the lane templates as a type. One register holds four
// 32-bit words, one for each of kLanes blocks, and everything is static, so the templates can
// inline it.
struct AesNi {
  using R = __m128i;
  static constexpr int kLanes = 4;
  static constexpr int kGroups = 1;

  static R Set1(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static R Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<R*>(p), v); }
  // The address must be a multiple of 16 or the load faults. Load and Store have no such rule and
  // suit callers' buffers.
  static R LoadAligned(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const R*>(p)); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R Xor3(R a, R b, R c) { return Xor(Xor(a, b), c); }
  static R Add(R a, R b) { return _mm_add_epi32(a, b); }
  template <int N>
  static R Rotl(R x) {
    // There is no rotate instruction for this register type here, so two shifts are joined.
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
  }
  // Builds a shuffle mask that applies one byte pattern to each of the four words: Bytes(3, 2, 1,
  // 0) becomes 3, 2, 1, 0, 7, 6, 5, 4 and so on.
  static R Bytes(int b0, int b1, int b2, int b3) {
    return _mm_setr_epi8(
        static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
        static_cast<char>(b0 + 4), static_cast<char>(b1 + 4), static_cast<char>(b2 + 4),
        static_cast<char>(b3 + 4), static_cast<char>(b0 + 8), static_cast<char>(b1 + 8),
        static_cast<char>(b2 + 8), static_cast<char>(b3 + 8), static_cast<char>(b0 + 12),
        static_cast<char>(b1 + 12), static_cast<char>(b2 + 12), static_cast<char>(b3 + 12));
  }
  // An affine map can be split over XOR, so a byte's image is lo[low nibble] ^ hi[high nibble];
  // 0xa7 uses lo[7] and hi[10]. The map's constant must enter once only, and the hi tables, which
  // start with 0, leave it to lo.
  static R Nibbles(R x, R lo, R hi) {
    const R mask = _mm_set1_epi8(0x0f);
    // The shift works on 16-bit units and drags in bits of the neighbouring byte, so the mask must
    // follow it. It also clears the top bit, which would make the shuffle return 0.
    return Xor(_mm_shuffle_epi8(lo, _mm_and_si128(x, mask)),
               _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), mask)));
  }
  static R Sbox(R x) {
    const R preLo = _mm_setr_epi8(0x3e, static_cast<char>(0xb2), 0x0e, static_cast<char>(0x82),
                                  static_cast<char>(0xbb), 0x37, static_cast<char>(0x8b), 0x07,
                                  static_cast<char>(0xa1), 0x2d, static_cast<char>(0x91), 0x1d,
                                  0x24, static_cast<char>(0xa8), 0x14, static_cast<char>(0x98));
    const R preHi = _mm_setr_epi8(0x00, static_cast<char>(0xdc), 0x2e, static_cast<char>(0xf2),
                                  static_cast<char>(0xc5), 0x19, static_cast<char>(0xeb), 0x37,
                                  0x08, static_cast<char>(0xd4), 0x26, static_cast<char>(0xfa),
                                  static_cast<char>(0xcd), 0x11, static_cast<char>(0xe3), 0x3f);
    const R postLo = _mm_setr_epi8(0x6c, static_cast<char>(0xd4), static_cast<char>(0xa6), 0x1e,
                                   0x52, static_cast<char>(0xea), static_cast<char>(0x98), 0x20,
                                   0x0b, static_cast<char>(0xb3), static_cast<char>(0xc1), 0x79,
                                   0x35, static_cast<char>(0x8d), static_cast<char>(0xff), 0x47);
    const R postHi = _mm_setr_epi8(0x00, static_cast<char>(0xe0), 0x50, static_cast<char>(0xb0),
                                   static_cast<char>(0x9d), 0x7d, static_cast<char>(0xcd), 0x2d,
                                   static_cast<char>(0xc0), 0x20, static_cast<char>(0x90), 0x70,
                                   0x5d, static_cast<char>(0xbd), 0x0d, static_cast<char>(0xed));
    // AESENCLAST takes its output byte 1 from input byte 5. Entry 5 here is 1, so that byte ends
    // where it began, and the same holds for the other positions.
    const R invShiftRows = _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
    const R t = _mm_shuffle_epi8(Nibbles(x, preLo, preHi), invShiftRows);
    // The zero round key makes the instruction's final XOR do nothing, and this last-round form
    // does not mix columns, so only the byte substitution remains.
    return Nibbles(_mm_aesenclast_si128(t, _mm_setzero_si128()), postLo, postHi);
  }
  // SM4's linear step, x ^ (x <<< 2) ^ (x <<< 10) ^ (x <<< 18) ^ (x <<< 24). Rotations by 8, 16
  // and 24 are byte shuffles; taking the 2 outside the bracket turns 0, 8, 16 into 2, 10, 18 with
  // a single bit rotation.
  static R Linear(R x) {
    const R r8 = _mm_shuffle_epi8(x, Bytes(3, 0, 1, 2));
    const R r16 = _mm_shuffle_epi8(x, Bytes(2, 3, 0, 1));
    const R r24 = _mm_shuffle_epi8(x, Bytes(1, 2, 3, 0));
    return Xor3(x, r24, Rotl<2>(Xor3(x, r8, r16)));
  }
  // SM4 reads its words big-endian, while x86 loads them little-endian: bytes 01 02 03 04 load as
  // 0x04030201 and become 0x01020304.
  static R Bswap32(R x) { return _mm_shuffle_epi8(x, Bytes(3, 2, 1, 0)); }
  // From a0..a3 and b0..b3 the low form gives a0 b0 a1 b1 and the high form a2 b2 a3 b3. Followed
  // by the 64-bit forms, this can transpose four blocks into one register per word position.
  static R UnpackLo32(R a, R b) { return _mm_unpacklo_epi32(a, b); }
  static R UnpackHi32(R a, R b) { return _mm_unpackhi_epi32(a, b); }
  static R UnpackLo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  static R UnpackHi64(R a, R b) { return _mm_unpackhi_epi64(a, b); }
};

}  // namespace

// Needs a processor with SSSE3 and AES-NI, as does Sm4CtrAesNi; elsewhere the instructions fault,
// so support must be known before either is called.
void Sm4CtrBlocksAesNi(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                       size_t inStride, uint8_t* out, size_t outStride, size_t count) {
  lanes::CtrXorBlocks<AesNi, 4>(rk, hi, in, inStride, out, outStride, count);
}

// Takes a length in bytes where the function above takes a count of blocks. Both run on the AesNi
// operations, so a change there affects both.
void Sm4CtrAesNi(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in, uint8_t* out,
                 size_t length) {
  lanes::CtrXor<AesNi, 4>(rk, hi, lo, in, out, length);
}

}  // namespace labelengine::simd
