// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <optional>
#include <vector>

#include "engine/label_engine.h"
#include "files/caller_buffer.h"
#include "files/container_format.h"
#include "files/content_decoder.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/locked_open.h"
#include "files/protected_file.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

namespace {

// Restores the content blocks up to where the file ends. The decoder hands
// the last block over only once it knows it is the last, so its padding never
// reaches the destination.
int32_t restoreContent(const File& source, const File* destination, KeyHandle key,
                       const ProtectedLayout& layout, const uint8_t* expectedDigest) {
  const uint64_t area = layout.contentArea();
  ContentDecoder decoder(source, layout.contentOffset(), key, layout.info.padCount,
                         ContentEnd::kWhereFileEnds,
                         (area + kEncodedBlockSize - 1) / kEncodedBlockSize);
  for (uint64_t at = 0;;) {
    DecodedPiece piece;
    const int32_t status = decoder.next(piece);
    // On a failure the piece holds what was restored before the failing
    // block, or before the block whose end is unknown: it is kept.
    const bool written = destination == nullptr || piece.contentBytes == 0 ||
                         destination->writeAllAt(piece.plain, piece.contentBytes, at);
    if (status != 0) return status;
    if (!written) return ERR_FILE_IO;
    if (piece.blocks == 0) break;
    at += piece.contentBytes;
  }
  // With no content block at all the digest is that of empty content, so a
  // file cut at its content offset is reported, not taken as intact.
  const engine::Digest digest = decoder.digest();
  return std::memcmp(digest.data(), expectedDigest, kDigestSize) == 0 ? 0 : STATUS_CONTENT_MISMATCH;
}

}  // namespace

int32_t unprotectFile(const char* sourcePath, const char* destinationPath) {
  if (sourcePath == nullptr) return ERR_INVALID_ARG;
  if (destinationPath != nullptr && sameFile(sourcePath, destinationPath)) return ERR_INVALID_ARG;
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  File source;
  engine::ScopedKey key;
  ProtectedLayout layout;
  if (const int32_t status = openProtected(sourcePath, Access::kRead, source, key.get(), layout);
      status != 0) {
    return status;
  }
  const HeaderInfo& info = layout.info;
  const uint32_t labelBlocks = info.labelBlockCount;
  if (labelBlocks == 0) return ERR_BAD_LABEL;
  std::vector<uint8_t> label(size_t{kPlainBlockSize} * labelBlocks);

  int32_t status = readLabelBlocks(source, key.value(), info, label.data());
  if (status == ERR_ENGINE_DECODE) return ERR_BAD_LABEL;
  if (status != 0) return status;
  // A label that passes its digest but lacks the label's shape has no
  // content digest to check against: refuse it before writing any content.
  LabelFieldMap map;
  if (locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map) == 0) {
    return ERR_BAD_LABEL;
  }
  const uint8_t* expected = label.data() + map.fields[LabelFieldMap::kContentDigest].position;
  // Opened only now that the header and the label are authentic: a file that
  // cannot be restored at all leaves an existing destination as it was. A
  // new destination is no more open than the protected file.
  std::optional<File> destination;
  if (destinationPath != nullptr) {
    destination.emplace(File::createLike(destinationPath, source));
    if (!destination->isOpen()) return ERR_FILE_IO;
  }
  return restoreContent(source, destination ? &*destination : nullptr, key.value(), layout,
                        expected);
}

int32_t readFileLabel(const char* path, uint8_t** labelOut, int32_t* labelLengthOut) {
  if (path == nullptr) return ERR_INVALID_ARG;
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  File file;
  engine::ScopedKey key;
  ProtectedLayout layout;
  if (const int32_t status = openProtected(path, Access::kRead, file, key.get(), layout);
      status != 0) {
    return status;
  }
  const HeaderInfo& info = layout.info;
  const uint32_t labelBlocks = info.labelBlockCount;
  if (labelBlocks == 0) return ERR_BAD_LABEL;
  const size_t size = size_t{kPlainBlockSize} * labelBlocks;
  CallerBuffer label = allocateCallerBuffer(size);
  if (!label) return ERR_NO_MEMORY;

  if (const int32_t status = readLabelBlocks(file, key.value(), info, label.get()); status != 0) {
    return status;
  }
  LabelFieldMap map;
  const int32_t derLength = locateLabelFields(label.get(), static_cast<int32_t>(size), map);
  if (labelLengthOut != nullptr) *labelLengthOut = derLength;
  if (labelOut != nullptr) *labelOut = label.release();
  return 0;
}

}  // namespace seclabel::files
