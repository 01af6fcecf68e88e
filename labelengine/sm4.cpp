// SPDX-License-Identifier: Apache-2.0
#include "sm4.h"

#include <bit>
#include <cstring>

#include "bytes.h"
#include "secret/secret.h"
#include "secure.h"
#include "simd_kernels.h"

namespace labelengine {
namespace {

// Indexed by the whole input byte, with the high nibble choosing the row and the low nibble the
// column: 0x12 gives 0x9a. Read at run time by the key schedule only; the block rounds use kT,
// which is built from it.
constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

// A mistyped S-box entry would most likely break it as a permutation.
constexpr bool SboxIsPermutation() {
  bool seen[256] = {};
  for (uint8_t v : kSbox) {
    // 256 entries without a repeat must cover all 256 byte values, so looking for duplicates is
    // enough. Two entries swapped with each other would still pass.
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(SboxIsPermutation());

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t LinearEncrypt(uint32_t b) {
  return b ^ std::rotl(b, 2) ^ std::rotl(b, 10) ^ std::rotl(b, 18) ^ std::rotl(b, 24);
}
// The key schedule's own linear transform, with different rotations from LinearEncrypt; the two
// are not interchangeable.
constexpr uint32_t LinearKey(uint32_t b) { return b ^ std::rotl(b, 13) ^ std::rotl(b, 23); }

// The round function's S-box layer and linear transform merged: since L is
// linear, T(x) = L(S(x3)<<24) ^ L(S(x2)<<16) ^ L(S(x1)<<8) ^ L(S(x0)), one
// table per input byte. 4 KiB in all.
struct TTables {
  // t[0] serves the most significant input byte and t[3] the least significant.
  uint32_t t[4][256];
};
constexpr TTables kT = [] {
  TTables tables{};
  for (int x = 0; x < 256; ++x) {
    const uint32_t l = LinearEncrypt(kSbox[x]);
    // LinearEncrypt is built from rotations and XORs, so rotating its input rotates its output
    // equally. The tables for the higher bytes are therefore rotations of this one value.
    tables.t[3][x] = l;
    tables.t[2][x] = std::rotl(l, 8);
    tables.t[1][x] = std::rotl(l, 16);
    tables.t[0][x] = std::rotl(l, 24);
  }
  return tables;
}();

inline uint32_t RoundT(uint32_t x) {
  return kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xff] ^ kT.t[2][(x >> 8) & 0xff] ^
         kT.t[3][x & 0xff];
}

// S-box layer alone, for the key schedule: kT has LinearEncrypt merged in and cannot be used
// there.
constexpr uint32_t SubstituteWord(uint32_t x) {
  return (uint32_t{kSbox[x >> 24]} << 24) | (uint32_t{kSbox[(x >> 16) & 0xff]} << 16) |
         (uint32_t{kSbox[(x >> 8) & 0xff]} << 8) | kSbox[x & 0xff];
}

// Runs the 32 rounds over one block; decryption uses the round keys in
// reverse order.
template <bool kDecrypt>
inline void Crypt(const uint32_t* rk, const uint8_t in[16], uint8_t out[16]) {
  // The whole input is loaded before any output is stored, so in and out may be the same buffer.
  uint32_t x0 = LoadBe32(in), x1 = LoadBe32(in + 4), x2 = LoadBe32(in + 8), x3 = LoadBe32(in + 12);
  for (int i = 0; i < 32; i += 4) {
    // Decryption starts at rk[31] and ends with i = 28, r = 3 at rk[0]. The direction is a
    // template argument, so it costs no branch at run time.
    auto key = [rk, i](int r) { return kDecrypt ? rk[31 - i - r] : rk[i + r]; };
    x0 ^= RoundT(x1 ^ x2 ^ x3 ^ key(0));
    x1 ^= RoundT(x2 ^ x3 ^ x0 ^ key(1));
    x2 ^= RoundT(x3 ^ x0 ^ x1 ^ key(2));
    x3 ^= RoundT(x0 ^ x1 ^ x2 ^ key(3));
  }
  // The words leave in reverse order. This final swap is what lets the same rounds, with reversed
  // keys, undo an encryption.
  StoreBe32(out, x3);
  StoreBe32(out + 4, x2);
  StoreBe32(out + 8, x1);
  StoreBe32(out + 12, x0);
}

// Four independent counter blocks through the rounds side by side, so the
// table loads of one block overlap the dependency chains of the others.
// Counter block i is (hi, lo + i) with the 128-bit carry applied.
inline void EncryptCounters4(const uint32_t* rk, uint64_t hi, uint64_t lo, uint8_t out[64]) {
  // a to d hold words 0 to 3 of the blocks, with index k selecting the block.
  uint32_t a[4], b[4], c[4], d[4];
  for (int k = 0; k < 4; ++k) {
    const uint64_t l = lo + static_cast<uint64_t>(k);
    // An unsigned sum that wrapped is smaller than lo. With lo = 2^64 - 2, blocks 0 and 1 keep hi,
    // while blocks 2 and 3 get low halves 0 and 1 and hi + 1.
    const uint64_t h = hi + (l < lo ? 1 : 0);
    a[k] = static_cast<uint32_t>(h >> 32);
    b[k] = static_cast<uint32_t>(h);
    c[k] = static_cast<uint32_t>(l >> 32);
    d[k] = static_cast<uint32_t>(l);
  }
  for (int i = 0; i < 32; i += 4) {
    const uint32_t r0 = rk[i], r1 = rk[i + 1], r2 = rk[i + 2], r3 = rk[i + 3];
    // Each of these four loops is one round for all blocks and needs the words written by the one
    // before it, so their order is fixed.
    for (int k = 0; k < 4; ++k) a[k] ^= RoundT(b[k] ^ c[k] ^ d[k] ^ r0);
    for (int k = 0; k < 4; ++k) b[k] ^= RoundT(c[k] ^ d[k] ^ a[k] ^ r1);
    for (int k = 0; k < 4; ++k) c[k] ^= RoundT(d[k] ^ a[k] ^ b[k] ^ r2);
    for (int k = 0; k < 4; ++k) d[k] ^= RoundT(a[k] ^ b[k] ^ c[k] ^ r3);
  }
  for (int k = 0; k < 4; ++k) {
    StoreBe32(out + 16 * k, d[k]);
    StoreBe32(out + 16 * k + 4, c[k]);
    StoreBe32(out + 16 * k + 8, b[k]);
    StoreBe32(out + 16 * k + 12, a[k]);
  }
}

}  // namespace

void Sm4::SetKey(const uint8_t key[kSm4KeySize]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t ck = 0;
    for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<uint8_t>((4 * i + j) * 7);
    const uint32_t next = k[0] ^ LinearKey(SubstituteWord(k[1] ^ k[2] ^ k[3] ^ ck));
    rk_[i] = next;
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = next;
  }
  seclabel::common::wipeMemory(k, sizeof k);
}

void Sm4::Clear() { seclabel::common::wipeMemory(rk_, sizeof rk_); }

void Sm4::EncryptBlock(const uint8_t in[kSm4BlockSize], uint8_t out[kSm4BlockSize]) const {
  Crypt<false>(rk_, in, out);
}

void Sm4::DecryptBlock(const uint8_t in[kSm4BlockSize], uint8_t out[kSm4BlockSize]) const {
  Crypt<true>(rk_, in, out);
}

namespace {

// The vector kernels of a path; none for the portable path or a path this
// CPU lacks.
struct CtrKernels {
  simd::Sm4CtrFn stream = nullptr;
  simd::Sm4CtrBlocksFn blocks = nullptr;
};

CtrKernels KernelsOf(CpuPath path) {
  if (!CpuSupports(path)) return {};
  switch (path) {
#ifdef LABELENGINE_X86_KERNELS
    case CpuPath::kAesNi:
      return {simd::Sm4CtrAesNi, simd::Sm4CtrBlocksAesNi};
    case CpuPath::kAvx2AesNi:
      return {simd::Sm4CtrAvx2AesNi, simd::Sm4CtrBlocksAvx2AesNi};
    case CpuPath::kAvx2Vaes:
      return {simd::Sm4CtrAvx2Vaes, simd::Sm4CtrBlocksAvx2Vaes};
    case CpuPath::kAvx2Gfni:
      return {simd::Sm4CtrAvx2Gfni, simd::Sm4CtrBlocksAvx2Gfni};
    case CpuPath::kAvx512Vaes:
      return {simd::Sm4CtrAvx512Vaes, simd::Sm4CtrBlocksAvx512Vaes};
    case CpuPath::kAvx512Gfni:
      return {simd::Sm4CtrAvx512Gfni, simd::Sm4CtrBlocksAvx512Gfni};
#endif
    default:
      return {};
  }
}

}  // namespace

void Sm4::CtrXorBlocksOnPath(CpuPath path, const uint64_t* hi, const uint8_t* in, size_t inStride,
                             uint8_t* out, size_t outStride, size_t count) const {
  if (const simd::Sm4CtrBlocksFn kernel = KernelsOf(path).blocks; kernel != nullptr) {
    kernel(rk_, hi, in, inStride, out, outStride, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    // The low half of the counter stays zero. A 256-byte block uses counters 0 to 15, so it never
    // carries into hi[i].
    uint8_t iv[kSm4BlockSize] = {};
    StoreBe64(iv, hi[i]);
    CtrXorOnPath(CpuPath::kPortable, iv, in + i * inStride, out + i * outStride, 256);
  }
}

void Sm4::CtrXorOnPath(CpuPath path, const uint8_t iv[kSm4BlockSize], const uint8_t* in,
                       uint8_t* out, size_t length) const {
  uint64_t hi = LoadBe64(iv);
  uint64_t lo = LoadBe64(iv + 8);
  if (const simd::Sm4CtrFn kernel = KernelsOf(path).stream; kernel != nullptr) {
    kernel(rk_, hi, lo, in, out, length);
    return;
  }
  uint8_t stream[64];
  while (length > 0) {
    EncryptCounters4(rk_, hi, lo, stream);
    const size_t n = length < sizeof stream ? length : sizeof stream;
    if (n == sizeof stream) {
      // Word-wise XOR through memcpy: no alignment or aliasing assumptions.
      for (size_t i = 0; i < sizeof stream; i += 8) {
        uint64_t x, s;
        std::memcpy(&x, in + i, 8);
        std::memcpy(&s, stream + i, 8);
        x ^= s;
        std::memcpy(out + i, &x, 8);
      }
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
    }
    in += n;
    out += n;
    length -= n;
    const uint64_t next = lo + 4;
    hi += next < lo ? 1 : 0;
    lo = next;
  }
  seclabel::common::wipeMemory(stream, sizeof stream);
}

}  // namespace labelengine
