// SPDX-License-Identifier: Apache-2.0
// The coding of a window of content blocks in one call. Every content block
// that is encoded or decoded goes through here, so this is the one place that
// chooses how the engine codes a window.
#ifndef SECLABEL_CORE_FILES_WINDOW_CODING_H_
#define SECLABEL_CORE_FILES_WINDOW_CODING_H_

#include <cstdint>
#include <span>

#include "engine/label_engine.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

// Blocks per window call: a whole run of the engine's widest tag kernel (two
// groups of 16 lanes). 32 plain blocks are 8 KiB: a window's plain and encoded
// bytes (16.25 KiB) are still in a 32 KiB first-level cache when they are
// digested.
constexpr uint32_t kCodingWindowBlocks = 32;

// What a window call did: its status (0 when every block was coded) and how
// many blocks, from the first, were coded before the one that failed.
struct WindowCoding {
  int32_t status = 0;
  uint32_t done = 0;
};

// Encodes the plain.size() / 256 whole plain blocks of `plain` into `encoded`
// (264 bytes per block, room for as many blocks). On failure, `status` is the
// engine's status for the first block that failed.
WindowCoding encodeWindow(KeyHandle key, std::span<const uint8_t> plain,
                          std::span<uint8_t> encoded);

// Decodes the encoded.size() / 264 whole encoded blocks of `encoded` into
// `plain` (256 bytes per block, room for as many blocks). On failure, `status`
// is the engine's status for the first block that failed.
WindowCoding decodeWindow(KeyHandle key, std::span<const uint8_t> encoded,
                          std::span<uint8_t> plain);

// The same, with the first digestBytes plain bytes (the input of encoding,
// the output of decoding) added to sm3 when the window is coded: in the same
// engine call where the engine has one (it may weave the digest into the
// coding), else one after the other. A window that fails adds nothing when
// decoding; encoding digests before it codes.
WindowCoding encodeWindowDigest(KeyHandle key, std::span<const uint8_t> plain,
                                std::span<uint8_t> encoded, engine::Sm3& sm3, uint32_t digestBytes);
WindowCoding decodeWindowDigest(KeyHandle key, std::span<const uint8_t> encoded,
                                std::span<uint8_t> plain, engine::Sm3& sm3, uint32_t digestBytes);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_WINDOW_CODING_H_
