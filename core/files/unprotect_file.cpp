#include <cstring>
#include <optional>
#include <vector>

#include "engine/label_engine.h"
#include "files/block_stream.h"
#include "files/caller_buffer.h"
#include "files/container_format.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/locked_open.h"
#include "files/protected_file.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

namespace {

// Opens `path`, reads its header and opens the file's key.
int32_t openProtected(const char* path, File& file, engine::ScopedKey& key, HeaderInfo& info) {
  if (const int32_t status = openForReading(path, file); status != 0) return status;
  FileHeader header{};
  if (file.readAt(header.bytes, kHeaderSize, 0) != kHeaderSize) return ERR_FILE_IO;
  return engine::openFileKey(key.get(), header, info);
}

// Restores the content blocks with a one-block look-ahead: the last block is
// known before it is written, so its padding never reaches the destination.
int32_t restoreContent(const File& source, const File* destination, KeyHandle key,
                       const HeaderInfo& info, const uint8_t* expectedDigest) {
  const uint64_t start = contentOffset(info.labelBlockCount), size = source.size();
  BlockReader reader(source, start, kEncodedBlockSize);
  BlockWriter writer(
      destination, 0,
      windowFor((size > start ? size - start : 0) / kEncodedBlockSize * kPlainBlockSize,
                kPlainBlockSize));
  engine::Sm3 sm3;

  const uint8_t* encoded = nullptr;
  uint32_t n = reader.next(encoded);
  if (reader.failed()) return ERR_FILE_IO;
  if (n != 0) {
    if (n != kEncodedBlockSize) return ERR_FILE_IO;
    uint8_t* plain = writer.reserve(kPlainBlockSize);
    if (plain == nullptr) return ERR_FILE_IO;
    if (const int32_t status = engine::decodeBlock(key, encoded, plain); status != 0) {
      return status;
    }
    while ((n = reader.next(encoded)) == kEncodedBlockSize) {
      sm3.update(plain, kPlainBlockSize);
      if ((plain = writer.reserve(kPlainBlockSize)) == nullptr) return ERR_FILE_IO;
      if (const int32_t status = engine::decodeBlock(key, encoded, plain); status != 0) {
        // Keep what was restored before the failing block.
        writer.drop(kPlainBlockSize);
        (void)writer.flush();
        return status;
      }
    }
    if (reader.failed()) {
      // Not the end of the content: keep what was restored before the block
      // whose end is unknown.
      writer.drop(kPlainBlockSize);
      (void)writer.flush();
      return ERR_FILE_IO;
    }
    const uint32_t content = kPlainBlockSize - info.padCount;
    sm3.update(plain, content);
    writer.drop(info.padCount);
    if (!writer.flush()) return ERR_FILE_IO;
  }
  // With no content block at all the digest is that of empty content, so a
  // file cut at its content offset is reported, not taken as intact.
  const engine::Digest digest = sm3.finish();
  return std::memcmp(digest.data(), expectedDigest, kDigestSize) == 0 ? 0 : STATUS_CONTENT_MISMATCH;
}

}  // namespace

int32_t unprotectFile(const char* sourcePath, const char* destinationPath) {
  if (sourcePath == nullptr) return ERR_INVALID_ARG;
  if (destinationPath != nullptr && sameFile(sourcePath, destinationPath)) return ERR_INVALID_ARG;
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  File source;
  engine::ScopedKey key;
  HeaderInfo info{};
  if (const int32_t status = openProtected(sourcePath, source, key, info); status != 0) {
    return status;
  }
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
  return restoreContent(source, destination ? &*destination : nullptr, key.value(), info, expected);
}

int32_t readFileLabel(const char* path, uint8_t** labelOut, int32_t* labelLengthOut) {
  if (path == nullptr) return ERR_INVALID_ARG;
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  File file;
  engine::ScopedKey key;
  HeaderInfo info{};
  if (const int32_t status = openProtected(path, file, key, info); status != 0) return status;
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
