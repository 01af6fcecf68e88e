// SPDX-License-Identifier: Apache-2.0
#include "files/window_coding.h"

#include "engine/label_engine.h"
#include "files/container_format.h"

namespace seclabel::files {

namespace {

using BlockCoder = int32_t (*)(KeyHandle key, const uint8_t* in, uint8_t* out);
using RunCoder = int32_t (*)(KeyHandle key, const uint8_t* in, uint8_t* out, size_t count);

// Codes `count` blocks of `inSize` bytes into blocks of `outSize` bytes.
//
// The choice of how a window is coded is made here and nowhere else: an
// engine that codes many blocks in one call is given the whole window, and
// when that call fails the window is coded again one block at a time, so that
// `done` and the status stay those of the first failing block. An engine
// without such a call codes the blocks one at a time.
WindowCoding codeWindow(RunCoder codeRun, BlockCoder codeBlock, KeyHandle key, const uint8_t* in,
                        uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t count) {
  if (engine::blockRunsAvailable() && codeRun(key, in, out, count) == 0) return {0, count};
  WindowCoding result;
  for (; result.done < count; ++result.done) {
    result.status =
        codeBlock(key, in + size_t{inSize} * result.done, out + size_t{outSize} * result.done);
    if (result.status != 0) break;
  }
  return result;
}

}  // namespace

WindowCoding encodeWindow(KeyHandle key, std::span<const uint8_t> plain,
                          std::span<uint8_t> encoded) {
  return codeWindow(engine::encodeBlocks, engine::encodeBlock, key, plain.data(), kPlainBlockSize,
                    encoded.data(), kEncodedBlockSize,
                    static_cast<uint32_t>(plain.size() / kPlainBlockSize));
}

WindowCoding decodeWindow(KeyHandle key, std::span<const uint8_t> encoded,
                          std::span<uint8_t> plain) {
  return codeWindow(engine::decodeBlocks, engine::decodeBlock, key, encoded.data(),
                    kEncodedBlockSize, plain.data(), kPlainBlockSize,
                    static_cast<uint32_t>(encoded.size() / kEncodedBlockSize));
}

WindowCoding encodeWindowDigest(KeyHandle key, std::span<const uint8_t> plain,
                                std::span<uint8_t> encoded, engine::Sm3& sm3,
                                uint32_t digestBytes) {
  const auto count = static_cast<uint32_t>(plain.size() / kPlainBlockSize);
  if (engine::digestRunsAvailable() &&
      engine::encodeBlocksDigest(key, plain.data(), encoded.data(), count, sm3, digestBytes) == 0) {
    return {0, count};
  }
  // The failed call left sm3 as it was.
  if (digestBytes != 0) sm3.update(plain.data(), digestBytes);
  return encodeWindow(key, plain, encoded);
}

WindowCoding decodeWindowDigest(KeyHandle key, std::span<const uint8_t> encoded,
                                std::span<uint8_t> plain, engine::Sm3& sm3, uint32_t digestBytes) {
  const auto count = static_cast<uint32_t>(encoded.size() / kEncodedBlockSize);
  if (engine::digestRunsAvailable() &&
      engine::decodeBlocksDigest(key, encoded.data(), plain.data(), count, sm3, digestBytes) == 0) {
    return {0, count};
  }
  const WindowCoding coded = decodeWindow(key, encoded, plain);
  if (coded.status == 0 && digestBytes != 0) sm3.update(plain.data(), digestBytes);
  return coded;
}

}  // namespace seclabel::files
