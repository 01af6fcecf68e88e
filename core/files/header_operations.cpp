// SPDX-License-Identifier: Apache-2.0
#include "files/header_operations.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/label_engine.h"
#include "files/container_format.h"
#include "files/content_decoder.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/locked_open.h"
#include "files/rewrite_journal.h"

namespace seclabel::files {

namespace {

// Reads the first `count` bytes of `path`. ERR_FILE_IO when it cannot be
// opened or read; otherwise 0, with `got` the number of bytes read (fewer
// where the file ends).
int32_t readPrefix(const char* path, uint8_t* buffer, uint32_t count, uint32_t& got) {
  File file(path, OpenMode::ReadExisting);
  if (!file.isOpen()) return ERR_FILE_IO;
  const int64_t n = file.readAt(buffer, count, 0);
  if (n < 0) return ERR_FILE_IO;
  got = static_cast<uint32_t>(n);
  return 0;
}

}  // namespace

int32_t isProtectedFile(const char* path, int32_t* answer) {
  int32_t result = 0;
  if (answer == nullptr) answer = &result;
  *answer = 0;
  if (path == nullptr) return ERR_INVALID_ARG;
  const auto isLabelFile = engine::labelEngineApi.is_label_file;
  const auto isLabelFragment = engine::labelEngineApi.is_label_fragment;
  if (isLabelFile == nullptr || isLabelFragment == nullptr) return ERR_ENGINE_UNAVAILABLE;

  uint8_t prefix[kRecognitionPrefixSize];
  uint32_t got = 0;
  if (const int32_t status = readPrefix(path, prefix, kHeaderSize, got); status != 0) return status;
  if (got < kHeaderSize) return 0;
  *answer = isLabelFile(prefix);
  if (*answer != 0) return 0;

  // An unrecognised header does not yet mean a plain file: it may begin an unfinished one, which
  // takes the longer prefix to tell. This read opens the file again and starts over at offset 0,
  // replacing the header bytes in the buffer.
  if (const int32_t status = readPrefix(path, prefix, kRecognitionPrefixSize, got); status != 0) {
    return status;
  }
  if (got < kRecognitionPrefixSize) return 0;
  int32_t fragment = 0;
  // A failing engine call counts as no fragment, so the answer stays 0 and the function still
  // succeeds.
  if (isLabelFragment(prefix, &fragment) == 0 && fragment == 1) *answer = 1;
  return 0;
}

int32_t isProtectedHeader(const FileHeader* header, int32_t* answer) {
  if (header == nullptr || answer == nullptr) return ERR_INVALID_ARG;
  const auto isLabelFile = engine::labelEngineApi.is_label_file;
  if (isLabelFile == nullptr) return ERR_ENGINE_UNAVAILABLE;
  *answer = isLabelFile(header->bytes);
  return 0;
}

int32_t getFileClassificationLevel(const char* path, int32_t* level) {
  int32_t result = -1;
  if (level == nullptr) level = &result;
  *level = -1;
  if (path == nullptr) return ERR_INVALID_ARG;
  File file;
  if (const int32_t status = openForReading(path, file); status != 0) return status;
  FileHeader header{};
  // A file shorter than a header is an error here, whereas isProtectedFile reports it as plain.
  if (file.readAt(header.bytes, kHeaderSize, 0) != kHeaderSize) return ERR_FILE_IO;
  HeaderInfo info{};
  if (const int32_t status = engine::readClassificationLevel(info, header); status != 0) {
    return status;
  }
  *level = info.level;
  return 0;
}

bool openFileKey(const char* path, uint32_t* contentOffsetOut, KeyHandle* key, uint32_t* padCount) {
  if (key == nullptr || path == nullptr) return false;
  File file;
  ProtectedLayout layout;
  if (openProtected(path, Access::kRead, file, *key, layout) != 0) return false;
  if (padCount != nullptr) *padCount = layout.info.padCount;
  if (contentOffsetOut != nullptr) {
    *contentOffsetOut = static_cast<uint32_t>(layout.contentOffset());
  }
  return true;
}

bool setPadCount(const char* path, uint8_t padCount) {
  if (path == nullptr || !engine::fileEngineAvailable()) return false;
  File file;
  engine::ScopedKey key;
  ProtectedLayout layout;
  if (openProtected(path, Access::kChange, file, key.get(), layout) != 0 ||
      layout.cutInFirstContentBlock()) {
    return false;
  }
  layout.info.padCount = padCount;
  if (engine::computeHeader(key.value(), layout.header, layout.info) != 0) return false;
  RewriteJournal journal;
  if (journal.begin(path, file, key.value(), std::min(layout.contentOffset(), layout.fileSize)) !=
      0) {
    return false;
  }
  return journal.writeHeader(layout.header) == 0 && journal.commit() == 0;
}

bool resealFile(const char* path) {
  if (path == nullptr || !engine::fileEngineAvailable()) return false;
  File file;
  engine::ScopedKey key;
  ProtectedLayout layout;
  if (openProtected(path, Access::kChange, file, key.get(), layout) != 0 ||
      layout.cutInFirstContentBlock()) {
    return false;
  }
  HeaderInfo& info = layout.info;
  const uint32_t labelBlocks = info.labelBlockCount;
  if (labelBlocks == 0) return false;
  std::vector<uint8_t> label(size_t{kPlainBlockSize} * labelBlocks);
  if (readLabelBlocks(file, key.value(), info, label.data()) != 0) return false;
  LabelFieldMap map;
  const int32_t derLength =
      locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map);
  if (derLength == 0) return false;

  // Nothing on disk changes before the label is rewritten. The blocks were
  // counted from the file's size: one that cannot be read now is a failure,
  // not the end of the content.
  ContentDecoder decoder(file, layout.contentOffset(), key.value(), info.padCount,
                         ContentEnd::kCountedBlocks, layout.wholeContentBlocks());
  for (;;) {
    DecodedPiece piece;
    if (decoder.next(piece) != 0) return false;
    if (piece.blocks == 0) break;
  }
  const engine::Digest digest = decoder.digest();
  std::memcpy(label.data() + map.fields[LabelFieldMap::kContentDigest].position, digest.data(),
              kDigestSize);

  // Every one of the file's label blocks is written again: a label shorter
  // than its blocks keeps the blocks after it as they were decoded, so the
  // label digest still covers all the blocks that readers hash.
  const uint32_t used = static_cast<uint32_t>(blocksFor(static_cast<uint32_t>(derLength)));
  RewriteJournal journal;
  if (journal.begin(path, file, key.value(), std::min(layout.contentOffset(), layout.fileSize)) !=
      0) {
    return false;
  }
  if (writeLabelBlocks(file, key.value(), label.data(), static_cast<uint32_t>(derLength),
                       labelBlocks, label.data() + size_t{kPlainBlockSize} * used,
                       info.labelDigest) != 0) {
    return false;
  }
  if (engine::computeHeader(key.value(), layout.header, info) != 0) return false;
  return journal.writeHeader(layout.header) == 0 && journal.commit() == 0;
}

}  // namespace seclabel::files
