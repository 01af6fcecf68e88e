// SPDX-License-Identifier: Apache-2.0
#include "files/label_blocks.h"

#include <cstring>

#include "engine/label_engine.h"
#include "files/block_stream.h"
#include "files/container_format.h"
#include "files/window_coding.h"
#include "platform/random.h"

namespace seclabel::files {

int32_t writeLabelBlocks(const File& file, KeyHandle key, const uint8_t* label, uint32_t length,
                         uint32_t blockCount, const uint8_t* extra,
                         uint8_t (&digest)[kDigestSize]) {
  const uint64_t dataBlocks = blocksFor(length);
  const uint64_t blocks = std::max<uint64_t>(dataBlocks, blockCount);
  BlockWriter writer(&file, labelBlockOffset(0),
                     kEncodedBlockSize * static_cast<uint32_t>(std::min<uint64_t>(
                                             blocks == 0 ? 1 : blocks, kWindowBlocks)));
  engine::Sm3 sm3;
  // The plain blocks of one coding window, gathered and then coded together.
  uint8_t plain[kCodingWindowBlocks * kPlainBlockSize];
  for (uint64_t first = 0; first < blocks; first += kCodingWindowBlocks) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(kCodingWindowBlocks, blocks - first));
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t k = first + i;
      uint8_t* block = plain + size_t{kPlainBlockSize} * i;
      if (k >= dataBlocks) {
        if (extra != nullptr) {
          std::memcpy(block, extra + (k - dataBlocks) * kPlainBlockSize, kPlainBlockSize);
        } else {
          (void)platform::fillRandom(block, kPlainBlockSize);
        }
      } else if (const uint64_t start = k * kPlainBlockSize; length - start >= kPlainBlockSize) {
        std::memcpy(block, label + start, kPlainBlockSize);
      } else {
        const uint32_t part = static_cast<uint32_t>(length - start);
        std::memcpy(block, label + start, part);
        padLastBlock(block, part);
      }
    }
    uint8_t* encoded = writer.reserve(kEncodedBlockSize * n);
    if (encoded == nullptr) return ERR_FILE_IO;
    const WindowCoding coded = encodeWindow(key, {plain, size_t{kPlainBlockSize} * n},
                                            {encoded, size_t{kEncodedBlockSize} * n});
    if (coded.status != 0) return coded.status;
    sm3.update(encoded, size_t{kEncodedBlockSize} * n);
  }
  if (!writer.flush()) return ERR_FILE_IO;
  const engine::Digest result = sm3.finish();
  std::memcpy(digest, result.data(), kDigestSize);
  return 0;
}

int32_t readLabelBlocks(const File& file, KeyHandle key, const HeaderInfo& info, uint8_t* plain) {
  const uint32_t blocks = info.labelBlockCount;
  BlockReader reader(file, labelBlockOffset(0), kEncodedBlockSize,
                     std::min<uint32_t>(blocks, kWindowBlocks));
  engine::Sm3 sm3;
  // The encoded blocks of one coding window, gathered and then decoded
  // together. A block that cannot be read is reported only after the blocks
  // before it decode, as when decoding one block after another.
  uint8_t encoded[kCodingWindowBlocks * kEncodedBlockSize];
  for (uint32_t first = 0; first < blocks; first += kCodingWindowBlocks) {
    const uint32_t want = std::min(kCodingWindowBlocks, blocks - first);
    uint32_t n = 0;
    for (const uint8_t* block = nullptr; n < want; ++n) {
      if (reader.next(block) != kEncodedBlockSize) break;
      std::memcpy(encoded + size_t{kEncodedBlockSize} * n, block, kEncodedBlockSize);
    }
    sm3.update(encoded, size_t{kEncodedBlockSize} * n);
    const WindowCoding decoded =
        decodeWindow(key, {encoded, size_t{kEncodedBlockSize} * n},
                     {plain + size_t{kPlainBlockSize} * first, size_t{kPlainBlockSize} * n});
    if (decoded.status != 0) return decoded.status;
    if (n < want) return ERR_FILE_IO;
  }
  const engine::Digest digest = sm3.finish();
  return std::memcmp(digest.data(), info.labelDigest, kDigestSize) == 0 ? 0 : ERR_BAD_LABEL;
}

}  // namespace seclabel::files
