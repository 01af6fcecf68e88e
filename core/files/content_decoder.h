// SPDX-License-Identifier: Apache-2.0
// The content decoder: encoded content blocks read from a file in, plain
// blocks out, with the content's running digest. Every operation that decodes
// content goes through it, and it decodes a window of blocks per call
// (decodeWindow). Where the content ends is the one thing in which its
// users differ, and it is a named rule (ContentEnd).
#ifndef SECLABEL_CORE_FILES_CONTENT_DECODER_H_
#define SECLABEL_CORE_FILES_CONTENT_DECODER_H_

#include <cstdint>
#include <memory>

#include "engine/label_engine.h"
#include "files/container_format.h"
#include "files/file_io.h"
#include "files/window_coding.h"

namespace seclabel::files {

// How a reader of content blocks knows where the content ends.
enum class ContentEnd {
  // Restoring: the content runs to where the file ends, found by reading. The
  // last whole block is the content's last block; bytes after it (a block
  // torn off at the end) are not content. A content area that holds bytes but
  // not one whole block is damage: ERR_FILE_IO.
  kWhereFileEnds,
  // Rewriting: exactly the number of blocks counted from the file's size
  // beforehand; one that cannot then be read whole is ERR_FILE_IO, not the end.
  kCountedBlocks,
};

// Plain blocks handed over by ContentDecoder::next.
struct DecodedPiece {
  const uint8_t* plain = nullptr;  // `blocks` whole plain blocks, 256 bytes each
  uint32_t blocks = 0;
  // How many of those bytes are content: all of them, less padCount when the
  // piece ends with the content's last block.
  uint32_t contentBytes = 0;
};

// Reads the content blocks of `file` from `offset` on through a window of at
// most kWindowBlocks blocks and decodes them with `key`. The content's last
// block holds 256 - padCount content bytes; the digest covers exactly the
// content, without that padding.
class ContentDecoder {
 public:
  // `blocks`: for kCountedBlocks the number of blocks; for kWhereFileEnds only
  // what sizes the window (the blocks the file holds when it is opened).
  ContentDecoder(const File& file, uint64_t offset, KeyHandle key, uint8_t padCount, ContentEnd end,
                 uint64_t blocks);

  // 0 with the next piece; a piece of no blocks is the end of the content,
  // after which digest() is that of the whole content. Any other result is a
  // failure (ERR_FILE_IO or the engine's status): `piece` then holds the
  // blocks decoded before the failing one, never the content's last one, and
  // every later call returns the same failure with no blocks.
  int32_t next(DecodedPiece& piece);

  // The digest of the whole content, once next() has reached its end.
  engine::Digest digest() { return sm3_.finish(); }

 private:
  // Reads and decodes the next window; hands over no blocks while the only
  // block read is carried over.
  int32_t readWindow(DecodedPiece& piece);
  // Digests blocks [digested_, to) of the window whole.
  void digestUpTo(uint32_t to);
  int32_t fail(int32_t status, DecodedPiece& piece, uint32_t goodBlocks);

  const File& file_;
  uint64_t offset_;
  uint64_t remaining_;  // kCountedBlocks: blocks not yet read
  KeyHandle key_;
  uint8_t padCount_;
  ContentEnd end_;
  uint32_t windowBlocks_;
  std::unique_ptr<uint8_t[]> encoded_;
  // One block more than the window: the block carried over from the last
  // read, when it was not yet known whether it is the content's last.
  std::unique_ptr<uint8_t[]> plain_;
  uint32_t carried_ = 0;    // 1 when plain_ starts with a carried block
  uint32_t carriedAt_ = 0;  // where that block sits until the next call
  uint32_t digested_ = 0;   // blocks of plain_ digested so far
  bool started_ = false;
  bool ended_ = false;
  int32_t failure_ = 0;
  engine::Sm3 sm3_;
};

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_CONTENT_DECODER_H_
