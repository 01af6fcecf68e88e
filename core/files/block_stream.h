// Streaming fixed-size blocks through a window of whole blocks, so that a
// large file costs one system call per window instead of one per block. What
// reaches the file, and where, is exactly what block-by-block work writes.
#ifndef SECLABEL_CORE_FILES_BLOCK_STREAM_H_
#define SECLABEL_CORE_FILES_BLOCK_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "files/container_format.h"
#include "files/file_io.h"

namespace seclabel::files {

// Blocks per window: 3968 encoded blocks are 1,047,552 bytes, under 1 MiB.
constexpr uint32_t kWindowBlocks = 3968;

// Reads consecutive blocks of `blockSize` bytes starting at `offset`.
class BlockReader {
 public:
  BlockReader(const File& file, uint64_t offset, uint32_t blockSize,
              uint32_t windowBlocks = kWindowBlocks)
      : file_(file), offset_(offset), blockSize_(blockSize), window_(blockSize * windowBlocks) {}

  // Points `block` at the next block and returns its size: `blockSize` for a
  // whole block, less (0 included) where the file ends or a read fails. After a
  // short result every further call returns 0.
  uint32_t next(const uint8_t*& block) {
    block = nullptr;
    if (position_ == filled_) {
      if (ended_) return 0;
      fill();
    }
    const uint32_t n = std::min(blockSize_, filled_ - position_);
    block = window_.data() + position_;
    position_ += n;
    if (n < blockSize_) {
      ended_ = true;
      position_ = filled_;
    }
    return n;
  }

 private:
  void fill() {
    const uint32_t capacity = static_cast<uint32_t>(window_.size());
    filled_ = file_.readAt(window_.data(), capacity, offset_);
    offset_ += filled_;
    position_ = 0;
    ended_ = filled_ < capacity;
  }

  const File& file_;
  uint64_t offset_;
  uint32_t blockSize_;
  std::vector<uint8_t> window_;
  uint32_t filled_ = 0;
  uint32_t position_ = 0;
  bool ended_ = false;
};

// Collects consecutive output bytes starting at `offset` and writes them a
// window at a time. Without a file it only provides the working space. For a
// file that will be flushed at the end, `writeBehind` starts the disk writes
// of each window at once, so that they overlap the work on the next ones.
class BlockWriter {
 public:
  BlockWriter(const File* file, uint64_t offset, uint32_t windowBytes, bool writeBehind = false)
      : file_(file), offset_(offset), window_(windowBytes), writeBehind_(writeBehind) {}

  // Space for the next `n` bytes (n <= window size), writing out the window
  // first when it is full. Null when that write comes up short.
  uint8_t* reserve(uint32_t n) {
    if (used_ + n > window_.size() && !flush()) return nullptr;
    uint8_t* space = window_.data() + used_;
    used_ += n;
    return space;
  }

  // Takes back the last `n` reserved bytes, which have not been written yet.
  void drop(uint32_t n) { used_ -= std::min(n, used_); }

  // Writes what is collected. False when the write comes up short.
  bool flush() {
    if (used_ == 0) return true;
    const bool ok = file_ == nullptr || file_->writeAllAt(window_.data(), used_, offset_);
    if (ok && writeBehind_ && file_ != nullptr) file_->startWriteback(offset_, used_);
    offset_ += used_;
    used_ = 0;
    return ok;
  }

 private:
  const File* file_;
  uint64_t offset_;
  std::vector<uint8_t> window_;
  uint32_t used_ = 0;
  bool writeBehind_;
};

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_BLOCK_STREAM_H_
