// SPDX-License-Identifier: Apache-2.0
#include "files/content_decoder.h"

#include <algorithm>
#include <cstring>

#include "files/block_stream.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

ContentDecoder::ContentDecoder(const File& file, uint64_t offset, KeyHandle key, uint8_t padCount,
                               ContentEnd end, uint64_t blocks)
    : file_(file),
      offset_(offset),
      remaining_(blocks),
      key_(key),
      padCount_(padCount),
      end_(end),
      windowBlocks_(static_cast<uint32_t>(std::clamp<uint64_t>(blocks, 1, kWindowBlocks))),
      encoded_(uninitialisedBuffer(windowBlocks_ * kEncodedBlockSize)),
      plain_(uninitialisedBuffer((windowBlocks_ + 1) * kPlainBlockSize)) {}

void ContentDecoder::digestUpTo(uint32_t to) {
  if (to <= digested_) return;
  sm3_.update(plain_.get() + size_t{kPlainBlockSize} * digested_,
              (to - digested_) * kPlainBlockSize);
  digested_ = to;
}

int32_t ContentDecoder::fail(int32_t status, DecodedPiece& piece, uint32_t goodBlocks) {
  // The blocks before the failure are not the content's last: they are whole.
  piece = {plain_.get(), goodBlocks, goodBlocks * kPlainBlockSize};
  failure_ = status;
  carried_ = 0;
  return status;
}

int32_t ContentDecoder::next(DecodedPiece& piece) {
  // A window of one block that is carried over hands nothing over yet.
  int32_t status;
  do {
    status = readWindow(piece);
  } while (status == 0 && piece.blocks == 0 && !ended_);
  return status;
}

int32_t ContentDecoder::readWindow(DecodedPiece& piece) {
  piece = {};
  if (failure_ != 0) return failure_;
  if (ended_) return 0;
  if (carried_ != 0 && carriedAt_ != 0) {
    std::memcpy(plain_.get(), plain_.get() + size_t{kPlainBlockSize} * carriedAt_, kPlainBlockSize);
  }
  digested_ = 0;

  // Read the next window of encoded blocks.
  const bool counted = end_ == ContentEnd::kCountedBlocks;
  const uint32_t wanted = counted
                              ? static_cast<uint32_t>(std::min<uint64_t>(remaining_, windowBlocks_))
                              : windowBlocks_;
  const bool first = !started_;
  started_ = true;
  uint32_t blocks = 0;
  bool last = false;  // this window ends the content
  if (wanted != 0) {
    const uint32_t request = wanted * kEncodedBlockSize;
    const int64_t got = file_.readAt(encoded_.get(), request, offset_);
    if (got < 0) return fail(ERR_FILE_IO, piece, 0);
    if (counted) {
      if (got != request) return fail(ERR_FILE_IO, piece, 0);
      remaining_ -= wanted;
      blocks = wanted;
      last = remaining_ == 0;
    } else {
      blocks = static_cast<uint32_t>(got / kEncodedBlockSize);
      if (first && blocks == 0 && got != 0) return fail(ERR_FILE_IO, piece, 0);
      last = got < request;
    }
    offset_ += uint64_t{blocks} * kEncodedBlockSize;
  } else {
    last = true;
  }

  // Decode it after the carried block, window call by window call, digesting
  // each window while it is in the cache. The window's last block is digested
  // only once it is known whether it ends the content.
  const uint32_t total = carried_ + blocks;
  for (uint32_t at = 0; at < blocks;) {
    const uint32_t n = std::min(kCodingWindowBlocks, blocks - at);
    const uint32_t from = carried_ + at;
    digestUpTo(from);  // the carried block, before the first window
    const uint32_t to = std::min(from + n, total - 1);
    const uint32_t digest = to > from ? to - from : 0;
    const WindowCoding coded = decodeWindowDigest(
        key_, {encoded_.get() + size_t{kEncodedBlockSize} * at, size_t{kEncodedBlockSize} * n},
        {plain_.get() + size_t{kPlainBlockSize} * from, size_t{kPlainBlockSize} * n}, sm3_,
        digest * kPlainBlockSize);
    if (coded.status != 0) return fail(coded.status, piece, from + coded.done);
    digested_ = from + digest;
    at += n;
  }

  if (last) {
    ended_ = true;
    carried_ = 0;
    if (total == 0) return 0;
    const uint32_t content = total * kPlainBlockSize - padCount_;
    sm3_.update(plain_.get() + size_t{kPlainBlockSize} * (total - 1), kPlainBlockSize - padCount_);
    piece = {plain_.get(), total, content};
    return 0;
  }
  if (counted) {
    // The count says where the content ends: every block here is whole.
    digestUpTo(total);
    piece = {plain_.get(), total, total * kPlainBlockSize};
    return 0;
  }
  // The file goes on: the last block waits for the next read, which tells
  // whether it is the content's last.
  carried_ = 1;
  carriedAt_ = total - 1;
  piece = {plain_.get(), total - 1, (total - 1) * kPlainBlockSize};
  return 0;
}

}  // namespace seclabel::files
