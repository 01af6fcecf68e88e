// SPDX-License-Identifier: Apache-2.0
// The vector kernels of SM4-CTR and of the block tags, one set per CPU path.
// Each set lives in its own translation unit compiled for its features; only
// this declaration-only header is shared with the rest of the engine, so no
// inline function compiled for a richer CPU can leak into the portable code.
// A kernel may be called only when CpuSupports(its path).
#ifndef SECLABEL_LABELENGINE_SIMD_KERNELS_H_
#define SECLABEL_LABELENGINE_SIMD_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace labelengine::simd {

// out[0, length) = in XOR the SM4 keystream of the 128-bit big-endian counter
// (hi, lo), (hi, lo) + 1, ... (with the carry from lo into hi). Any length;
// in and out may be the same buffer (but must not otherwise overlap).
using Sm4CtrFn = void (*)(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                          uint8_t* out, size_t length);

// For each i < count: the 256 bytes at out + i * outStride = those at in + i *
// inStride XOR the SM4 keystream from the counter block (hi[i], 0). Each
// block's input and output are the same or do not overlap.
using Sm4CtrBlocksFn = void (*)(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                                size_t inStride, uint8_t* out, size_t outStride, size_t count);

// tags8[8 i, 8 i + 8) = HMAC-SM3 of the 256 bytes at blocks + 256 i, first 8
// bytes, for i < count, with the key given by its midstates (the SM3 states
// after the key block XOR ipad and opad). count is 1..kTagLanes of the path.
using BlockTagsFn = void (*)(const uint32_t inner[8], const uint32_t outer[8],
                             const uint8_t* blocks, size_t count, uint8_t* tags8);

#if defined(LABELENGINE_X86_KERNELS)
void Sm4CtrBlocksAesNi(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                       size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAesNi(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in, uint8_t* out,
                 size_t length);
void Sm4CtrBlocksAvx2AesNi(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                           size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAvx2AesNi(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                     uint8_t* out, size_t length);
void Sm4CtrBlocksAvx2Vaes(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                          size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAvx2Vaes(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                    uint8_t* out, size_t length);
void Sm4CtrBlocksAvx2Gfni(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                          size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAvx2Gfni(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                    uint8_t* out, size_t length);
void Sm4CtrBlocksAvx512Vaes(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                            size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAvx512Vaes(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                      uint8_t* out, size_t length);
void Sm4CtrBlocksAvx512Gfni(const uint32_t rk[32], const uint64_t* hi, const uint8_t* in,
                            size_t inStride, uint8_t* out, size_t outStride, size_t count);
void Sm4CtrAvx512Gfni(const uint32_t rk[32], uint64_t hi, uint64_t lo, const uint8_t* in,
                      uint8_t* out, size_t length);

// Blocks per call: two groups of 8 (AVX2) or 16 (AVX-512) lanes, worked on
// together.
inline constexpr size_t kAvx2TagLanes = 16;
inline constexpr size_t kAvx512TagLanes = 32;
void BlockTagsAvx2(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks,
                   size_t count, uint8_t* tags8);
void BlockTagsAvx512(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks,
                     size_t count, uint8_t* tags8);

// The SM3 compression of one stream over count 64-byte blocks, as
// Sm3Compress; needs AVX-512F/VL, BMI1 and BMI2.
void Sm3CompressAvx512(uint32_t state[8], const uint8_t* blocks, size_t count);

#if defined(__x86_64__)
// A block run of count (1..32) blocks and the content SM3 in one loop (see
// stitched_run.h); need their path and BMI1 and BMI2. Encoding: count plain
// blocks into out (264 bytes each; must not overlap plain), and the
// sm3Blocks 64-byte blocks at sm3Data compressed into sm3State. Decoding:
// count encoded blocks into plain (256 bytes each), their recomputed tags
// into tags8 (8 bytes each; the caller compares them), and the first
// sm3Blocks 64-byte blocks of plain compressed into sm3State.
using EncodeStitchedFn = void (*)(const uint32_t inner[8], const uint32_t outer[8],
                                  const uint32_t rk[32], const uint8_t* plain, uint8_t* out,
                                  size_t count, uint32_t sm3State[8], const uint8_t* sm3Data,
                                  size_t sm3Blocks);
using DecodeStitchedFn = void (*)(const uint32_t inner[8], const uint32_t outer[8],
                                  const uint32_t rk[32], const uint8_t* encoded, uint8_t* plain,
                                  size_t count, uint8_t* tags8, uint32_t sm3State[8],
                                  size_t sm3Blocks);
void EncodeStitchedAvx512Gfni(const uint32_t inner[8], const uint32_t outer[8],
                              const uint32_t rk[32], const uint8_t* plain, uint8_t* out,
                              size_t count, uint32_t sm3State[8], const uint8_t* sm3Data,
                              size_t sm3Blocks);
void DecodeStitchedAvx512Gfni(const uint32_t inner[8], const uint32_t outer[8],
                              const uint32_t rk[32], const uint8_t* encoded, uint8_t* plain,
                              size_t count, uint8_t* tags8, uint32_t sm3State[8], size_t sm3Blocks);
void EncodeStitchedAvx512Vaes(const uint32_t inner[8], const uint32_t outer[8],
                              const uint32_t rk[32], const uint8_t* plain, uint8_t* out,
                              size_t count, uint32_t sm3State[8], const uint8_t* sm3Data,
                              size_t sm3Blocks);
void DecodeStitchedAvx512Vaes(const uint32_t inner[8], const uint32_t outer[8],
                              const uint32_t rk[32], const uint8_t* encoded, uint8_t* plain,
                              size_t count, uint8_t* tags8, uint32_t sm3State[8], size_t sm3Blocks);
#endif
#endif

}  // namespace labelengine::simd

#endif  // SECLABEL_LABELENGINE_SIMD_KERNELS_H_
