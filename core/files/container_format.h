// SPDX-License-Identifier: Apache-2.0
// The protected file container, written and read by every operation here.
//
//   offset 0                       256                 256 + 264*L          256 + 264*(L+N)
//   +-----------------------------+-------------------+--------------------+
//   | FileHeader (256)            | label blocks      | content blocks     |  (nothing after)
//   | computed by the engine from | L x 264 bytes     | N x 264 bytes      |
//   | the file's key + HeaderInfo | encoded DER label | encoded content    |
//   +-----------------------------+-------------------+--------------------+
//
// Label and content are cut into 256-byte plain blocks; the engine encodes each
// into 264 bytes. A last part of n bytes (1..255) becomes a full plain block:
// bytes 0..n-1 data, n..254 random, byte 255 = n. No block of padding only is
// ever written. L = ceil(label length / 256), N = ceil(content length / 256).
// HeaderInfo.padCount = 256 - n for a short last content block, else 0;
// readers take the content length from it, and the label length from the
// label's DER encoding.
//
// Digests (SM3): the label digest covers the L encoded label blocks as stored
// and travels in HeaderInfo.labelDigest; the content digest covers the plain
// content without padding and travels in the label's contentDigest element.
#ifndef SECLABEL_CORE_FILES_CONTAINER_FORMAT_H_
#define SECLABEL_CORE_FILES_CONTAINER_FORMAT_H_

#include <cstdint>

#include "seclabel/seclabel_core.h"

namespace seclabel::files {

constexpr uint32_t kHeaderSize = kFileHeaderSize;  // 256
constexpr uint32_t kPlainBlockSize = 256;
constexpr uint32_t kEncodedBlockSize = 264;
constexpr uint32_t kMaxLabelBlocks = 0xFFFF;  // labelBlockCount is 16 bits
constexpr int32_t kMinLabelLength = 10;
// The first bytes of a file that recognise an unfinished protected file.
constexpr uint32_t kRecognitionPrefixSize = kHeaderSize + 2 * kEncodedBlockSize;  // 792

// Blocks needed for `length` bytes of data: ceil(length / 256).
constexpr uint64_t blocksFor(uint64_t length) {
  return (length + kPlainBlockSize - 1) / kPlainBlockSize;
}

// padCount for content of `length` bytes.
constexpr uint8_t padCountFor(uint64_t length) {
  const uint32_t tail = static_cast<uint32_t>(length % kPlainBlockSize);
  return tail == 0 ? 0 : static_cast<uint8_t>(kPlainBlockSize - tail);
}

constexpr uint64_t labelBlockOffset(uint64_t k) { return kHeaderSize + kEncodedBlockSize * k; }

// Where content block 0 begins: 256 + 264 * L.
constexpr uint64_t contentOffset(uint32_t labelBlockCount) {
  return labelBlockOffset(labelBlockCount);
}

constexpr uint64_t contentBlockOffset(uint32_t labelBlockCount, uint64_t j) {
  return contentOffset(labelBlockCount) + kEncodedBlockSize * j;
}

constexpr uint64_t protectedFileSize(uint32_t labelBlockCount, uint64_t contentBlocks) {
  return contentBlockOffset(labelBlockCount, contentBlocks);
}

// The plain content size that a file of `fileSize` bytes declares:
// ((fileSize - 256 - 264 L) / 264) * 256 - padCount, in signed 64-bit
// arithmetic with the division truncating towards zero. `fileSize` comes from
// a caller and is not checked against anything.
constexpr int64_t declaredPlainSize(int64_t fileSize, uint32_t labelBlockCount, uint8_t padCount) {
  const int64_t overhead = static_cast<int64_t>(contentOffset(labelBlockCount));
  // Saturate instead of overflowing for sizes near the ends of the range.
  const int64_t area = fileSize < INT64_MIN + overhead ? INT64_MIN : fileSize - overhead;
  return (area / static_cast<int64_t>(kEncodedBlockSize)) * static_cast<int64_t>(kPlainBlockSize) -
         padCount;
}

// Turns the first n data bytes (1..255) of `block` into a full plain block:
// random bytes in positions n..254 and n in byte 255.
void padLastBlock(uint8_t* block, uint32_t n);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_CONTAINER_FORMAT_H_
