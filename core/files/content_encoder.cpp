#include "files/content_encoder.h"

#include <algorithm>
#include <cstring>

#include "seclabel/seclabel_core.h"

namespace seclabel::files {

WindowCoding encodeWindow(KeyHandle key, std::span<const uint8_t> plain,
                          std::span<uint8_t> encoded) {
  const uint32_t count = static_cast<uint32_t>(plain.size() / kPlainBlockSize);
  // The one place that chooses how a window is coded: an engine that codes
  // many blocks in one call takes the window here, and on its failure the
  // window is coded again block by block so that `done` and the status stay
  // those of the first failing block. Until then, one block at a time.
  WindowCoding result;
  for (; result.done < count; ++result.done) {
    result.status = engine::encodeBlock(key, plain.data() + size_t{kPlainBlockSize} * result.done,
                                        encoded.data() + size_t{kEncodedBlockSize} * result.done);
    if (result.status != 0) break;
  }
  return result;
}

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
    // Digested window by window, while the window is in the cache.
    const uint64_t bytes = std::min<uint64_t>(digestBytes, uint64_t{kPlainBlockSize} * n);
    if (bytes != 0) sm3_.update(in, static_cast<uint32_t>(bytes));
    digestBytes -= bytes;
    uint8_t* out = writer_.reserve(n * kEncodedBlockSize);
    if (out == nullptr) return ERR_FILE_IO;
    const WindowCoding coded =
        encodeWindow(key_, {in, size_t{kPlainBlockSize} * n}, {out, size_t{kEncodedBlockSize} * n});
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
      padCount_ = padCountFor(part);
      padLastBlock(window.get() + size_t{kPlainBlockSize} * blocks, part);
      ++blocks;
    }
    if (const int32_t status = encode(window.get(), blocks, n); status != 0) return status;
    if (n < request) return 0;
  }
}

int32_t ContentEncoder::finish() { return writer_.flush() ? 0 : ERR_FILE_IO; }

}  // namespace seclabel::files
