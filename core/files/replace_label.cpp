// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/label_engine.h"
#include "files/container_format.h"
#include "files/content_decoder.h"
#include "files/content_encoder.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/locked_open.h"
#include "files/protected_file.h"
#include "files/rewrite_journal.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

namespace {

// Copies `length` bytes unchanged from `from` at `readAt` to `to` at `writeAt`.
// All of them must be read: content cut short would be lost.
int32_t moveContent(const File& from, uint64_t readAt, const File& to, uint64_t writeAt,
                    uint64_t length) {
  constexpr uint32_t kChunk = 1u << 20;
  std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(length, kChunk)));
  for (uint64_t moved = 0; moved < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - moved, kChunk));
    if (from.readAt(window.data(), n, readAt + moved) != n ||
        !to.writeAllAt(window.data(), n, writeAt + moved)) {
      return ERR_FILE_IO;
    }
    to.startWriteback(writeAt + moved, n);
    moved += n;
  }
  return 0;
}

// Decodes `blocks` content blocks read from `from` at `readAt` with `oldKey`
// and encodes them with `newKey` into `to` at `writeAt`, digesting the plain
// content (the last block without its padding) into `digest`. The blocks go
// over as they were decoded: the last one keeps its padding.
int32_t reencodeContent(const File& from, uint64_t readAt, uint64_t blocks, KeyHandle oldKey,
                        const File& to, uint64_t writeAt, KeyHandle newKey, uint8_t padCount,
                        uint8_t* digest) {
  ContentDecoder decoder(from, readAt, oldKey, padCount, ContentEnd::kCountedBlocks, blocks);
  ContentEncoder encoder(newKey, to, writeAt, blocks, /*writeBehind=*/true);
  for (;;) {
    DecodedPiece piece;
    if (const int32_t status = decoder.next(piece); status != 0) return status;
    if (piece.blocks == 0) break;
    if (const int32_t status = encoder.encodeBlocks(piece.plain, piece.blocks); status != 0) {
      return status;
    }
  }
  if (const int32_t status = encoder.finish(); status != 0) return status;
  const engine::Digest result = decoder.digest();
  std::memcpy(digest, result.data(), kDigestSize);
  return 0;
}

// Verifies the file's current label against the header's label digest and
// takes the content digest it records.
int32_t readOldDigest(const File& file, KeyHandle key, const HeaderInfo& info,
                      uint8_t (&digest)[kDigestSize]) {
  if (info.labelBlockCount == 0) return ERR_BAD_LABEL;
  std::vector<uint8_t> label(size_t{kPlainBlockSize} * info.labelBlockCount);
  const int32_t status = readLabelBlocks(file, key, info, label.data());
  if (status == ERR_ENGINE_DECODE) return ERR_BAD_LABEL;
  if (status != 0) return status;
  LabelFieldMap map;
  if (locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map) == 0) {
    return ERR_BAD_LABEL;
  }
  std::memcpy(digest, label.data() + map.fields[LabelFieldMap::kContentDigest].position,
              kDigestSize);
  return 0;
}

// Writes the label blocks and then the header, as protecting a file does.
int32_t writeLabelAndHeader(const File& file, RewriteJournal& journal, KeyHandle key,
                            const uint8_t* label, uint32_t labelLength, HeaderInfo& info) {
  if (const int32_t status = writeLabelBlocks(file, key, label, labelLength, info.labelBlockCount,
                                              nullptr, info.labelDigest);
      status != 0) {
    return status;
  }
  FileHeader header{};
  if (const int32_t status = engine::computeHeader(key, header, info); status != 0) return status;
  return journal.writeHeader(header);
}

// What both ways of relabelling work on: the opened file and its key, the
// new label (length: the bytes of its DER element) and the label blocks the
// file will have.
struct Relabel {
  const char* path;
  uint8_t* label;
  uint32_t length;
  const LabelFieldMap& map;
  uint8_t newLevel;
  File& file;
  KeyHandle fileKey;
  ProtectedLayout& layout;
  uint32_t labelBlocks;
};

// Same level with as many label blocks: only the header and label area
// changes, and only it is journalled.
int32_t replaceLabelArea(const Relabel& r) {
  HeaderInfo& info = r.layout.info;
  RewriteJournal journal;
  if (const int32_t status =
          journal.begin(r.path, r.file, r.fileKey,
                        std::min(contentOffset(info.labelBlockCount), r.layout.fileSize));
      status != 0) {
    return status;
  }
  if (const int32_t status =
          writeLabelAndHeader(r.file, journal, r.fileKey, r.label, r.length, info);
      status != 0) {
    return status;
  }
  return journal.commit();
}

// More label blocks, another level or other flags: the content moves or is
// encoded anew (reencode), and the journal holds the whole old file, from
// which the new content is then made.
int32_t replaceLabelMovingContent(const Relabel& r, bool reencode) {
  HeaderInfo& info = r.layout.info;
  const uint64_t oldStart = r.layout.contentOffset(), newStart = contentOffset(r.labelBlocks);
  const uint64_t area = r.layout.contentArea();
  // Bytes after the last whole block are carried along as they are, so that
  // the file only ever grows.
  const uint64_t blocks = r.layout.wholeContentBlocks(), tail = r.layout.tailBytes();
  // Encoding the content anew recomputes its digest: the old label must be
  // authentic and the content must match the digest it holds, or a damaged
  // file would come out looking whole.
  uint8_t oldDigest[kDigestSize] = {};
  engine::ScopedKey newKey;
  if (reencode) {
    if (const int32_t status = readOldDigest(r.file, r.fileKey, info, oldDigest); status != 0) {
      return status;
    }
    if (tail != 0) return STATUS_CONTENT_MISMATCH;
    if (const int32_t status = engine::openKey(newKey.get(), r.newLevel); status != 0) {
      return status;
    }
  }
  RewriteJournal journal;
  if (const int32_t status = journal.begin(r.path, r.file, r.fileKey, r.layout.fileSize, oldStart);
      status != 0) {
    return status;
  }
  KeyHandle key = r.fileKey;
  if (reencode) {
    uint8_t digest[kDigestSize];
    if (const int32_t status =
            reencodeContent(journal.copy(), RewriteJournal::copyOffset(oldStart), blocks, r.fileKey,
                            r.file, newStart, newKey.value(), info.padCount, digest);
        status != 0) {
      return status;
    }
    // A mismatch puts the file back (the journal rolls back) and leaves the
    // caller's label as it was.
    if (std::memcmp(digest, oldDigest, kDigestSize) != 0) return STATUS_CONTENT_MISMATCH;
    std::memcpy(r.label + r.map.fields[LabelFieldMap::kContentDigest].position, digest,
                kDigestSize);
    if (const int32_t status = moveContent(
            journal.copy(), RewriteJournal::copyOffset(oldStart + blocks * kEncodedBlockSize),
            r.file, newStart + blocks * kEncodedBlockSize, tail);
        status != 0) {
      return status;
    }
    info.level = r.newLevel;
    key = newKey.value();
  } else if (const int32_t status = moveContent(
                 journal.copy(), RewriteJournal::copyOffset(oldStart), r.file, newStart, area);
             status != 0) {
    return status;
  }
  info.labelBlockCount = static_cast<uint16_t>(r.labelBlocks);
  if (const int32_t status = writeLabelAndHeader(r.file, journal, key, r.label, r.length, info);
      status != 0) {
    return status;
  }
  return journal.commit();
}

}  // namespace

int32_t replaceFileLabel(const char* path, uint8_t* label, int32_t labelLength) {
  if (path == nullptr || label == nullptr || labelLength < kMinLabelLength) return ERR_INVALID_ARG;
  if (blocksFor(static_cast<uint32_t>(labelLength)) > kMaxLabelBlocks) return ERR_INVALID_ARG;
  LabelFieldMap map;
  const int32_t derLength = locateLabelFields(label, labelLength, map);
  if (derLength == 0) return ERR_BAD_LABEL;
  // The label gets the blocks its length asks for, but nothing past its DER
  // element is read: the bytes beyond it may lie beyond the caller's buffer.
  const uint32_t length = static_cast<uint32_t>(std::min(labelLength, derLength));
  const uint8_t newLevel = label[map.fields[LabelFieldMap::kClassificationLevel].position];
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  File file;
  engine::ScopedKey fileKey;
  ProtectedLayout layout;
  if (const int32_t status = openProtected(path, Access::kChange, file, fileKey.get(), layout);
      status != 0) {
    return status;
  }
  const HeaderInfo& info = layout.info;
  const uint32_t oldLabelBlocks = info.labelBlockCount;
  // The file never loses label blocks: a shorter label is followed by filler.
  const uint32_t labelBlocks = std::max<uint32_t>(
      static_cast<uint32_t>(blocksFor(static_cast<uint32_t>(labelLength))), oldLabelBlocks);
  const bool reencode = newLevel != info.level || info.flags != 0;

  // Everything happens in place, so the file keeps its identity, owner,
  // links and attributes.
  const Relabel relabel{path, label,           length, map,        newLevel,
                        file, fileKey.value(), layout, labelBlocks};
  if (!reencode && labelBlocks == oldLabelBlocks) return replaceLabelArea(relabel);
  return replaceLabelMovingContent(relabel, reencode);
}

}  // namespace seclabel::files
