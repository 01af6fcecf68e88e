// SPDX-License-Identifier: Apache-2.0
#include "files/content_encoder.h"

#include <algorithm>
#include <cstring>

#include "seclabel/seclabel_core.h"

namespace seclabel::files {

ContentEncoder::ContentEncoder(KeyHandle key, const File& file, uint64_t offset,
                               uint64_t expectedBlocks, bool writeBehind)
    : key_(key),
      windowBlocks_(static_cast<uint32_t>(std::clamp<uint64_t>(expectedBlocks, 1, kWindowBlocks))),
      writer_(&file, offset, windowBlocks_ * kEncodedBlockSize, writeBehind) {}

int32_t ContentEncoder::encodeBlocks(const uint8_t* plain, uint32_t blocks) {
  return encode(plain, blocks, 0);
}

int32_t ContentEncoder::encode(const uint8_t* plain, uint32_t blocks, uint64_t digestBytes) {
  const uint32_t step = std::min(kCodingWindowBlocks, windowBlocks_);
  for (uint32_t at = 0; at < blocks;) {
    const uint32_t n = std::min(step, blocks - at);
    const uint8_t* in = plain + size_t{kPlainBlockSize} * at;
    // Digested window by window, in the call that codes it.
    const uint64_t bytes = std::min<uint64_t>(digestBytes, uint64_t{kPlainBlockSize} * n);
    digestBytes -= bytes;
    uint8_t* out = writer_.reserve(n * kEncodedBlockSize);
    if (out == nullptr) return ERR_FILE_IO;
    const WindowCoding coded = encodeWindowDigest(key_, {in, size_t{kPlainBlockSize} * n},
                                                  {out, size_t{kEncodedBlockSize} * n}, sm3_,
                                                  static_cast<uint32_t>(bytes));
    if (coded.status != 0) return coded.status;
    at += n;
  }
  return 0;
}

int32_t ContentEncoder::encodeSource(const File& source) {
  const uint32_t request = windowBlocks_ * kPlainBlockSize;
  std::unique_ptr<uint8_t[]> window = uninitialisedBuffer(request);
  padCount_ = 0;
  for (uint64_t offset = 0;;) {
    const int64_t got = source.readAt(window.get(), request, offset);
    if (got < 0) return ERR_FILE_IO;
    const uint32_t n = static_cast<uint32_t>(got);
    offset += n;
    uint32_t blocks = n / kPlainBlockSize;
    if (const uint32_t part = n % kPlainBlockSize; part != 0) {
      // A 600-byte source leaves part = 88 after 2 whole blocks: padCount_ becomes 168 and 3
      // blocks are encoded, but only 600 bytes are digested.
      padCount_ = padCountFor(part);
      padLastBlock(window.get() + size_t{kPlainBlockSize} * blocks, part);
      ++blocks;
    }
    if (const int32_t status = encode(window.get(), blocks, n); status != 0) return status;
    // A short read ends the source; after an exactly full window, one more read returns 0 and
    // encodes nothing.
    if (n < request) return 0;
  }
}

int32_t ContentEncoder::finish() { return writer_.flush() ? 0 : ERR_FILE_IO; }

}  // namespace seclabel::files
