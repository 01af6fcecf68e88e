// SPDX-License-Identifier: Apache-2.0
// Deterministic authenticated encryption of 256-byte blocks (SIV):
//   tag = HMAC-SM3(block MAC key, plain)[0..8)
//   encoded = tag || SM4-CTR(block data key, tag || 64-bit BE counter from 0, plain)
#ifndef SECLABEL_LABELENGINE_BLOCK_CODEC_H_
#define SECLABEL_LABELENGINE_BLOCK_CODEC_H_

#include <cstddef>
#include <cstdint>

#include "cpu_paths.h"
#include "key_objects.h"
#include "sm3.h"

namespace labelengine {

// out264 may be the in256 buffer (264 bytes long).
void EncodeBlock(const KeyObject& key, const uint8_t* in256, uint8_t* out264);

// LABEL_OK, or LABEL_E_DECODE when the tag does not match; out256 is written
// only on success. out256 may be the in264 buffer.
[[nodiscard]] int32_t DecodeBlock(const KeyObject& key, const uint8_t* in264, uint8_t* out256);

// A run of count blocks, byte for byte as count calls of EncodeBlock and
// DecodeBlock, on the given path (the portable one where the CPU lacks it):
// the tags of up to 32 blocks at once on the vector paths. out may start at
// in (coding in place); otherwise the buffers must not overlap. Decoding
// returns LABEL_E_DECODE at the first block whose tag fails; the output is
// then unspecified.
void EncodeBlocks(const KeyObject& key, const uint8_t* in256s, uint8_t* out264s, size_t count,
                  CpuPath path = ActiveCpuPath());
[[nodiscard]] int32_t DecodeBlocks(const KeyObject& key, const uint8_t* in264s, uint8_t* out256s,
                                   size_t count, CpuPath path = ActiveCpuPath());

// The same runs with the content digest: as EncodeBlocks or DecodeBlocks
// followed by Sm3Update(sm3, plain, digestBytes), over the plain bytes (the
// input of encoding, the output of decoding); digestBytes <= 256 * count. On
// the AVX-512 paths of a 64-bit build the digest is woven into the run's
// vector work, one loop for both; elsewhere the two run one after the other.
// Decoding leaves *sm3 as it was when a tag fails. Coding in place is
// allowed as with EncodeBlocks and DecodeBlocks.
void EncodeBlocksDigest(const KeyObject& key, const uint8_t* in256s, uint8_t* out264s, size_t count,
                        Sm3State* sm3, size_t digestBytes, CpuPath path = ActiveCpuPath());
[[nodiscard]] int32_t DecodeBlocksDigest(const KeyObject& key, const uint8_t* in264s,
                                         uint8_t* out256s, size_t count, Sm3State* sm3,
                                         size_t digestBytes, CpuPath path = ActiveCpuPath());

// Whether the runs above weave the digest in on this path and CPU.
[[nodiscard]] bool DigestStitchedOn(CpuPath path);

}  // namespace labelengine

#endif  // SECLABEL_LABELENGINE_BLOCK_CODEC_H_
