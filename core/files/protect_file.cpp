// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstring>

#include "engine/label_engine.h"
#include "files/container_format.h"
#include "files/content_encoder.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/protected_file.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

namespace {

// Streams the source into encoded content blocks after the label area,
// digesting the plain bytes into `digest`.
int32_t writeContent(const File& source, const File& destination, KeyHandle key,
                     uint32_t labelBlocks, HeaderInfo& info, uint8_t* digest) {
  ContentEncoder encoder(key, destination, contentOffset(labelBlocks), blocksFor(source.size()),
                         /*writeBehind=*/false);
  if (const int32_t status = encoder.encodeSource(source); status != 0) return status;
  if (const int32_t status = encoder.finish(); status != 0) return status;
  info.padCount = encoder.padCount();
  const engine::Digest result = encoder.digest();
  std::memcpy(digest, result.data(), kDigestSize);
  return 0;
}

}  // namespace

int32_t protectFile(const char* sourcePath, const char* destinationPath, uint8_t* label,
                    int32_t labelLength, const uint8_t* protectionParams) {
  if (sourcePath == nullptr || destinationPath == nullptr || label == nullptr ||
      labelLength < kMinLabelLength) {
    return ERR_INVALID_ARG;
  }
  if (blocksFor(static_cast<uint32_t>(labelLength)) > kMaxLabelBlocks) return ERR_INVALID_ARG;
  // Creating the destination empties it: with the source behind the same
  // path, the content would be lost before it was read.
  if (sameFile(sourcePath, destinationPath)) return ERR_INVALID_ARG;

  HeaderInfo info{};
  LabelFieldMap map;
  const int32_t derLength = locateLabelFields(label, labelLength, map);
  if (derLength == 0) return ERR_BAD_LABEL;
  // The file gets the label blocks that the caller's length asks for, but
  // nothing past the label's DER element is read: bytes beyond it may lie
  // beyond the caller's buffer. Blocks after the label's own are filler.
  const uint32_t encodedLength = static_cast<uint32_t>(std::min(labelLength, derLength));
  info.level = label[map.fields[LabelFieldMap::kClassificationLevel].position];
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  engine::ScopedKey key;
  if (const int32_t status = engine::openKey(key.get(), info.level); status != 0) return status;
  if (protectionParams != nullptr) {
    std::memcpy(info.protectionParams, protectionParams, kProtectionParamsSize);
  }
  const uint32_t labelBlocks = static_cast<uint32_t>(blocksFor(static_cast<uint32_t>(labelLength)));
  info.labelBlockCount = static_cast<uint16_t>(labelBlocks);

  // Only a regular file has an end that a read can reach: a pipe or a device
  // is refused before the destination is created.
  File source(sourcePath, OpenMode::ReadExisting);
  if (!source.isOpen() || !source.isRegular()) return ERR_FILE_IO;
  File destination = File::createLike(destinationPath, source);
  if (!destination.isOpen()) return ERR_FILE_IO;

  // Content first (the label carries its digest), then the label, then the
  // header (it carries the label digest): a file whose header is still zero
  // was never finished.
  uint8_t* contentDigest = label + map.fields[LabelFieldMap::kContentDigest].position;
  if (const int32_t status =
          writeContent(source, destination, key.value(), labelBlocks, info, contentDigest);
      status != 0) {
    return status;
  }
  if (const int32_t status = writeLabelBlocks(destination, key.value(), label, encodedLength,
                                              labelBlocks, nullptr, info.labelDigest);
      status != 0) {
    return status;
  }
  FileHeader header{};
  if (const int32_t status = engine::computeHeader(key.value(), header, info); status != 0) {
    return status;
  }
  return destination.writeAllAt(header.bytes, kHeaderSize, 0) ? 0 : ERR_FILE_IO;
}

}  // namespace seclabel::files
