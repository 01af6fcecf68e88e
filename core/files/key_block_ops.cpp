// SPDX-License-Identifier: Apache-2.0
#include "files/key_block_ops.h"

#include <cstring>

#include "engine/label_engine.h"
#include "files/caller_buffer.h"
#include "files/container_format.h"
#include "files/file_io.h"
#include "files/locked_open.h"
#include "files/window_coding.h"

namespace seclabel::files {

namespace {

bool levelCodeOf(uint8_t level, uint32_t& code) {
  switch (level) {
    case 0x00:
      code = 0;
      return true;
    case 0x40:
      code = 1;
      return true;
    case 0x80:
      code = 2;
      return true;
    case 0xC0:
      code = 3;
      return true;
    case 0xE0:
      code = 4;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool inspectHeader(const FileHeader* header, uint32_t* contentOffsetOut, uint32_t* levelCode,
                   HeaderInfo* info) {
  if (header == nullptr) return false;
  HeaderInfo own{};
  HeaderInfo& filled = info != nullptr ? *info : own;
  engine::ScopedKey key;
  if (engine::openFileKey(key.get(), *header, filled) != 0) return false;
  if (contentOffsetOut != nullptr) {
    *contentOffsetOut = static_cast<uint32_t>(contentOffset(filled.labelBlockCount));
  }
  uint32_t code = 0;
  // An unknown level byte still gives true, so a caller that must notice it has to set the code to
  // a value of its own beforehand.
  if (levelCode != nullptr && levelCodeOf(filled.level, code)) *levelCode = code;
  return true;
}

bool decodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded,
                  uint32_t* decodedLength) {
  // Comparing as signed rejects a negative length here, before the subtraction below could wrap to
  // a huge block count.
  if (bytes == nullptr || length < static_cast<int32_t>(kHeaderSize)) return false;
  FileHeader header;
  std::memcpy(header.bytes, bytes, kHeaderSize);
  engine::ScopedKey key;
  HeaderInfo info{};
  if (engine::openFileKey(key.get(), header, info) != 0) return false;
  // The division drops a partial block at the end: two and a half encoded blocks after the header
  // give 2 blocks and 512 plain bytes.
  const uint32_t blocks = static_cast<uint32_t>(length - kHeaderSize) / kEncodedBlockSize;
  CallerBuffer buffer = allocateCallerBuffer(size_t{kPlainBlockSize} * blocks);
  if (!buffer) return false;
  if (decodeWindow(key.value(), {bytes + kHeaderSize, size_t{kEncodedBlockSize} * blocks},
                   {buffer.get(), size_t{kPlainBlockSize} * blocks})
          .status != 0) {
    return false;
  }
  if (decodedLength != nullptr) *decodedLength = blocks * kPlainBlockSize;
  // Ownership passes to the caller only here; on a failure, or when decoded is null, the buffer
  // stays with its local owner.
  if (decoded != nullptr) *decoded = buffer.release();
  return true;
}

// Only the header comes from the file at path; fileSize is the caller's figure and is not compared
// with the file's real size.
bool getPlainSize(const char* path, int64_t fileSize, int64_t* plainSize) {
  if (path == nullptr) return false;
  File file;
  engine::ScopedKey key;
  ProtectedLayout layout;
  if (openProtected(path, Access::kRead, file, key.get(), layout) != 0) return false;
  const HeaderInfo& info = layout.info;
  // A size below zero describes no file: the header or the size given is
  // wrong, and no size is reported for it.
  const int64_t size = declaredPlainSize(fileSize, info.labelBlockCount, info.padCount);
  if (size < 0) return false;
  if (plainSize != nullptr) *plainSize = size;
  return true;
}

bool openOrCloseKey(uint8_t level, KeyHandle* key, bool open) {
  if (key == nullptr) return false;
  if (!open) {
    engine::closeKey(*key);
    return true;
  }
  return engine::openKey(*key, level) == 0;
}

bool codeBlock(KeyHandle* key, const uint8_t* input, uint8_t* output, bool encode) {
  if (key == nullptr || input == nullptr || output == nullptr) return false;
  return (encode ? engine::encodeBlock(*key, input, output)
                 : engine::decodeBlock(*key, input, output)) == 0;
}

bool computeHeader(const HeaderInfo* info, KeyHandle key, FileHeader* header) {
  if (info == nullptr || header == nullptr) return false;
  return engine::computeHeader(key, *header, *info) == 0;
}

// Unlike inspectHeader, this leaves the opened key with the caller and requires a place for the
// info.
bool openHeaderKey(const FileHeader* header, KeyHandle* key, HeaderInfo* info) {
  if (header == nullptr || key == nullptr || info == nullptr) return false;
  return engine::openFileKey(*key, *header, *info) == 0;
}

}  // namespace seclabel::files
