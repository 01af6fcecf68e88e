// SPDX-License-Identifier: Apache-2.0
// Streaming fixed-size blocks through a window of whole blocks, so that a
// large file costs one system call per window instead of one per block. What
// reaches the file, and where, is exactly what block-by-block work writes.
#ifndef SECLABEL_CORE_FILES_BLOCK_STREAM_H_
#define SECLABEL_CORE_FILES_BLOCK_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "files/container_format.h"
#include "files/file_io.h"

namespace seclabel::files {

// Blocks per window: 3968 encoded blocks are 1,047,552 bytes, under 1 MiB.
constexpr uint32_t kWindowBlocks = 3968;

// A working buffer of `size` bytes that is not zero-filled: every byte is
// written before it is read.
inline std::unique_ptr<uint8_t[]> uninitialisedBuffer(uint32_t size) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[size == 0 ? 1 : size]);
}

// The window for `bytes` bytes of blocks of `blockSize`: whole blocks, at
// least one, at most `maxBlocks`.
inline uint32_t windowFor(uint64_t bytes, uint32_t blockSize, uint32_t maxBlocks = kWindowBlocks) {
  const uint64_t blocks = std::clamp<uint64_t>((bytes + blockSize - 1) / blockSize, 1, maxBlocks);
  return static_cast<uint32_t>(blocks) * blockSize;
}

// Reads consecutive blocks of `blockSize` bytes starting at `offset`, through
// a window no larger than what the file holds from there.
class BlockReader {
 public:
  BlockReader(const File& file, uint64_t offset, uint32_t blockSize,
              uint32_t windowBlocks = kWindowBlocks)
      : file_(file),
        offset_(offset),
        blockSize_(blockSize),
        capacity_(
            windowFor(file.size() > offset ? file.size() - offset : 0, blockSize, windowBlocks)),
        window_(uninitialisedBuffer(capacity_)) {}

  // Points `block` at the next block and returns its size: `blockSize` for a
  // whole block, less (0 included) where the file ends or a read fails. After a
  // short result every further call returns 0; failed() then tells a failed
  // read from the end of the file.
  uint32_t next(const uint8_t*& block) {
    block = nullptr;
    if (position_ == filled_) {
      if (ended_) return 0;
      fill();
    }
    const uint32_t n = std::min(blockSize_, filled_ - position_);
    block = window_.get() + position_;
    position_ += n;
    if (n < blockSize_) {
      ended_ = true;
      position_ = filled_;
    }
    return n;
  }

  // True when the reading stopped because a read failed.
  bool failed() const { return failed_; }

 private:
  void fill() {
    const int64_t got = file_.readAt(window_.get(), capacity_, offset_);
    failed_ = got < 0;
    filled_ = failed_ ? 0 : static_cast<uint32_t>(got);
    offset_ += filled_;
    position_ = 0;
    ended_ = filled_ < capacity_;
  }

  const File& file_;
  uint64_t offset_;
  uint32_t blockSize_;
  uint32_t capacity_;
  std::unique_ptr<uint8_t[]> window_;
  uint32_t filled_ = 0;
  uint32_t position_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// Collects consecutive output bytes starting at `offset` and writes them a
// window at a time. Without a file it only provides the working space. For a
// file that will be flushed at the end, `writeBehind` starts the disk writes
// of each window at once, so that they overlap the work on the next ones.
class BlockWriter {
 public:
  BlockWriter(const File* file, uint64_t offset, uint32_t windowBytes, bool writeBehind = false)
      : file_(file),
        offset_(offset),
        capacity_(windowBytes),
        window_(uninitialisedBuffer(windowBytes)),
        writeBehind_(writeBehind) {}

  // Space for the next `n` bytes (n <= window size), writing out the window
  // first when it is full. Null when that write comes up short.
  uint8_t* reserve(uint32_t n) {
    if (used_ + n > capacity_ && !flush()) return nullptr;
    uint8_t* space = window_.get() + used_;
    used_ += n;
    return space;
  }

  // Takes back the last `n` reserved bytes, which have not been written yet.
  void drop(uint32_t n) { used_ -= std::min(n, used_); }

  // Writes what is collected. False when the write comes up short.
  bool flush() {
    if (used_ == 0) return true;
    const bool ok = file_ == nullptr || file_->writeAllAt(window_.get(), used_, offset_);
    if (ok && writeBehind_ && file_ != nullptr) file_->startWriteback(offset_, used_);
    offset_ += used_;
    used_ = 0;
    return ok;
  }

 private:
  const File* file_;
  uint64_t offset_;
  uint32_t capacity_;
  std::unique_ptr<uint8_t[]> window_;
  uint32_t used_ = 0;
  bool writeBehind_;
};

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_BLOCK_STREAM_H_
