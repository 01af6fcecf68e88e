// SPDX-License-Identifier: Apache-2.0
#include "files/label_blocks.h"

#include <cstring>

#include "engine/label_engine.h"
#include "files/block_stream.h"
#include "files/container_format.h"
#include "platform/random.h"

namespace seclabel::files {

int32_t writeLabelBlocks(const File& file, KeyHandle key, const uint8_t* label, uint32_t length,
                         uint32_t blockCount, const uint8_t* extra,
                         uint8_t (&digest)[kDigestSize]) {
  // For a length of 300 and a blockCount of 4 there are 2 data blocks and 4 blocks in all: block 1
  // holds the last 44 label bytes and padding, and blocks 2 and 3 come from extra or filler.
  const uint64_t dataBlocks = blocksFor(length);
  const uint64_t blocks = std::max<uint64_t>(dataBlocks, blockCount);
  BlockWriter writer(&file, labelBlockOffset(0),
                     kEncodedBlockSize * static_cast<uint32_t>(std::min<uint64_t>(
                                             blocks == 0 ? 1 : blocks, kWindowBlocks)));
  engine::Sm3 sm3;
  for (uint64_t k = 0; k < blocks; ++k) {
    uint8_t* encoded = writer.reserve(kEncodedBlockSize);
    if (encoded == nullptr) return ERR_FILE_IO;
    int32_t status;
    if (k >= dataBlocks) {
      if (extra != nullptr) {
        std::memcpy(encoded, extra + (k - dataBlocks) * kPlainBlockSize, kPlainBlockSize);
      } else {
        (void)platform::fillRandom(encoded, kPlainBlockSize);
      }
      status = engine::encodeBlock(key, encoded, encoded);
    } else if (const uint64_t start = k * kPlainBlockSize; length - start >= kPlainBlockSize) {
      status = engine::encodeBlock(key, label + start, encoded);
    } else {
      const uint32_t n = static_cast<uint32_t>(length - start);
      std::memcpy(encoded, label + start, n);
      padLastBlock(encoded, n);
      status = engine::encodeBlock(key, encoded, encoded);
    }
    if (status != 0) return status;
    sm3.update(encoded, kEncodedBlockSize);
  }
  // The digest is stored only after the last bytes are written, so a failed call leaves the
  // caller's digest unchanged.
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
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* encoded = nullptr;
    if (reader.next(encoded) != kEncodedBlockSize) return ERR_FILE_IO;
    sm3.update(encoded, kEncodedBlockSize);
    const int32_t status = engine::decodeBlock(key, encoded, plain + size_t{kPlainBlockSize} * k);
    if (status != 0) return status;
  }
  const engine::Digest digest = sm3.finish();
  // The plain bytes are already in the caller's buffer when a mismatch is found, so they may be
  // used only after a return of 0.
  return std::memcmp(digest.data(), info.labelDigest, kDigestSize) == 0 ? 0 : ERR_BAD_LABEL;
}

}  // namespace seclabel::files
