// SPDX-License-Identifier: Apache-2.0
// The content encoder: plain content in, encoded content blocks out, with the
// content's running digest and its padCount. Every operation that encodes
// content goes through it, and it encodes a window of blocks per call
// (encodeWindow).
#ifndef SECLABEL_CORE_FILES_CONTENT_ENCODER_H_
#define SECLABEL_CORE_FILES_CONTENT_ENCODER_H_

#include <cstdint>
#include <memory>

#include "engine/label_engine.h"
#include "files/block_stream.h"
#include "files/container_format.h"
#include "files/file_io.h"
#include "files/window_coding.h"

namespace seclabel::files {

// Streams content into encoded blocks written to `file` from `offset` on,
// through an output window sized for `expectedBlocks` (at most kWindowBlocks).
// With `writeBehind` the disk writes of each window start at once (for files
// that are flushed at the end). A failure returned by any call leaves what
// was written so far; nothing more is written after it.
class ContentEncoder {
 public:
  ContentEncoder(KeyHandle key, const File& file, uint64_t offset, uint64_t expectedBlocks,
                 bool writeBehind);

  // Plain content read from `source` from its start, digested as it is read.
  // The content ends at the first read that comes up short (a source that
  // changes size while it is read is taken up to where it ended); a short last
  // part of 1..255 bytes is padded here and sets padCount(). A read that fails
  // gives ERR_FILE_IO: what was read must not pass as the whole content.
  // Otherwise 0, the engine's status, or ERR_FILE_IO for a short write.
  int32_t encodeSource(const File& source);

  // `blocks` whole plain blocks (256 bytes each) encoded exactly as they are,
  // as a decoder hands them over for encoding anew: the content's last block
  // keeps the padding it has, and its digest and padCount stay with the
  // decoder, which knows where the content ends. Nothing is digested.
  int32_t encodeBlocks(const uint8_t* plain, uint32_t blocks);

  // Writes what is still collected: 0, or ERR_FILE_IO for a short write.
  int32_t finish();

  // The digest of what encodeSource read (once, after it).
  engine::Digest digest() { return sm3_.finish(); }
  // 256 - n for a short last part of n bytes, 0 otherwise.
  uint8_t padCount() const { return padCount_; }
  uint32_t windowBlocks() const { return windowBlocks_; }

 private:
  // Encodes whole blocks, digesting their first `digestBytes` bytes.
  int32_t encode(const uint8_t* plain, uint32_t blocks, uint64_t digestBytes);

  KeyHandle key_;
  uint32_t windowBlocks_;
  BlockWriter writer_;
  engine::Sm3 sm3_;
  uint8_t padCount_ = 0;
};

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_CONTENT_ENCODER_H_
