#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/seclabel_core.h"
#include "engine/label_engine.h"
#include "files/block_stream.h"
#include "files/container_format.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/label_fields.h"
#include "files/protected_file.h"
#include "files/relabel_journal.h"

namespace seclabel::files {

namespace {

// A new file beside the one being relabelled, removed unless it replaced it.
class ReplacementFile {
 public:
  explicit ReplacementFile(const char* target)
      : target_(target), path_(replacementPathFor(target)), file_(createLockedFile(path_)) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    if (!replaced_ && file_.isOpen()) {
      file_.close();
      fileOps().remove(path_.c_str());
    }
  }

  const File& file() const { return file_; }

  // Makes the new file durable, gives it the old one's permissions, closes
  // both and renames the new one over the old one.
  bool replace(File& old) {
    if (!file_.flush() || !file_.copyPermissionsFrom(target_.c_str())) return false;
    file_.close();
    old.close();
    if (!fileOps().replace(path_.c_str(), target_.c_str())) {
      fileOps().remove(path_.c_str());
      replaced_ = true;  // nothing left to remove
      return false;
    }
    replaced_ = true;
    fileOps().syncFolder(target_.c_str());
    return true;
  }

 private:
  std::string target_;
  std::string path_;
  File file_;
  bool replaced_ = false;
};

// Copies the content area unchanged from `from` to `to`. All of it must be
// read: a failing read looks like the end of the file, and content cut short
// there would be lost with the old file.
int32_t moveContent(const File& from, uint64_t readAt, const File& to, uint64_t writeAt) {
  const uint64_t size = from.size();
  const uint64_t expected = size > readAt ? size - readAt : 0;
  constexpr uint32_t kChunk = 1u << 20;
  std::vector<uint8_t> window(kChunk);
  uint64_t moved = 0;
  for (;;) {
    const uint32_t got = from.readAt(window.data(), kChunk, readAt);
    if (got > 0 && !to.writeAllAt(window.data(), got, writeAt)) return ERR_FILE_IO;
    to.startWriteback(writeAt, got);
    moved += got;
    if (got < kChunk) break;
    readAt += got;
    writeAt += got;
  }
  return moved < expected ? ERR_FILE_IO : 0;
}

// Decodes every whole content block with `oldKey` and encodes it with
// `newKey` into `to`, digesting the plain content into `digest`.
int32_t reencodeContent(const File& from, uint32_t oldLabelBlocks, KeyHandle oldKey, const File& to,
                        uint32_t newLabelBlocks, KeyHandle newKey, uint8_t padCount,
                        uint8_t* digest) {
  // Every whole block in the file must be read: one that cannot be is a
  // failure, not the end of the content.
  const uint64_t size = from.size(), start = contentOffset(oldLabelBlocks);
  const uint64_t expectedBlocks = size > start ? (size - start) / kEncodedBlockSize : 0;
  uint64_t blocks = 0;
  BlockReader reader(from, start, kEncodedBlockSize);
  BlockWriter writer(&to, contentOffset(newLabelBlocks), kEncodedBlockSize * kWindowBlocks,
                     /*writeBehind=*/true);
  engine::Sm3 sm3;
  // Two plain buffers in turn: the last block is digested without its padding
  // once the next read shows that it is the last.
  uint8_t plain[2][kPlainBlockSize];
  int current = 0;
  bool pending = false;
  for (;;) {
    const uint8_t* encoded = nullptr;
    if (reader.next(encoded) != kEncodedBlockSize) break;
    if (pending) sm3.update(plain[current ^ 1], kPlainBlockSize);
    if (const int32_t status = engine::decodeBlock(oldKey, encoded, plain[current]); status != 0) {
      return status;
    }
    uint8_t* out = writer.reserve(kEncodedBlockSize);
    if (out == nullptr) return ERR_FILE_IO;
    if (const int32_t status = engine::encodeBlock(newKey, plain[current], out); status != 0) {
      return status;
    }
    pending = true;
    current ^= 1;
    ++blocks;
  }
  if (blocks < expectedBlocks) return ERR_FILE_IO;
  if (pending) sm3.update(plain[current ^ 1], kPlainBlockSize - padCount);
  if (!writer.flush()) return ERR_FILE_IO;
  const engine::Digest result = sm3.finish();
  std::memcpy(digest, result.data(), kDigestSize);
  return 0;
}

// Writes the label blocks and then the header, as protecting a file does.
int32_t writeLabelAndHeader(const File& file, KeyHandle key, const uint8_t* label,
                            uint32_t labelLength, HeaderInfo& info) {
  if (const int32_t status = writeLabelBlocks(file, key, label, labelLength, info.labelBlockCount,
                                              nullptr, info.labelDigest);
      status != 0) {
    return status;
  }
  FileHeader header{};
  if (const int32_t status = engine::computeHeader(key, header, info); status != 0) return status;
  return file.writeAllAt(header.bytes, kHeaderSize, 0) ? 0 : ERR_FILE_IO;
}

// Same level, no more label blocks than before: only the header and the label
// blocks change, under the journal.
int32_t relabelInPlace(const char* path, const File& file, KeyHandle key, const uint8_t* label,
                       uint32_t labelLength, HeaderInfo& info) {
  const uint32_t regionSize =
      static_cast<uint32_t>(contentOffset(info.labelBlockCount));  // header + label blocks
  std::vector<uint8_t> region(regionSize);
  if (file.readAt(region.data(), regionSize, 0) != regionSize) return ERR_FILE_IO;
  RelabelJournal journal;
  if (const int32_t status = journal.begin(path, file, region.data(), regionSize); status != 0) {
    return status;
  }
  int32_t status = writeLabelAndHeader(file, key, label, labelLength, info);
  if (status == 0 && !file.flush()) status = ERR_FILE_IO;
  if (status != 0) {
    journal.rollBack(file, region.data(), regionSize);
    return status;
  }
  journal.commit();
  return 0;
}

}  // namespace

int32_t replaceFileLabel(const char* path, uint8_t* label, int32_t labelLength) {
  if (path == nullptr || label == nullptr || labelLength < kMinLabelLength) return ERR_INVALID_ARG;
  const uint64_t newLabelBlocks = blocksFor(static_cast<uint32_t>(labelLength));
  if (newLabelBlocks > kMaxLabelBlocks) return ERR_INVALID_ARG;
  LabelFieldMap map;
  if (locateLabelFields(label, labelLength, map) == 0) return ERR_BAD_LABEL;
  const uint8_t newLevel = label[map.fields[LabelFieldMap::kClassificationLevel].position];
  if (!engine::fileEngineAvailable()) return ERR_ENGINE_UNAVAILABLE;

  recoverInterruptedRelabel(path);
  File file(path, OpenMode::ReadWriteExisting);
  if (!file.isOpen()) return ERR_FILE_IO;
  FileHeader header{};
  if (file.readAt(header.bytes, kHeaderSize, 0) != kHeaderSize) return ERR_FILE_IO;
  engine::ScopedKey fileKey;
  HeaderInfo info{};
  if (const int32_t status = engine::openFileKey(fileKey.get(), header, info); status != 0) {
    return status;
  }
  const uint32_t oldLabelBlocks = info.labelBlockCount;
  // The file never loses label blocks: a shorter label is followed by filler.
  const uint32_t labelBlocks =
      std::max<uint32_t>(static_cast<uint32_t>(newLabelBlocks), oldLabelBlocks);
  const bool reencode = newLevel != info.level || info.flags != 0;
  const uint32_t length = static_cast<uint32_t>(labelLength);

  if (!reencode && labelBlocks == oldLabelBlocks) {
    return relabelInPlace(path, file, fileKey.value(), label, length, info);
  }

  ReplacementFile replacement(path);
  if (!replacement.file().isOpen()) return ERR_FILE_IO;
  engine::ScopedKey newKey;
  KeyHandle key = fileKey.value();
  if (reencode) {
    if (const int32_t status = engine::openKey(newKey.get(), newLevel); status != 0) return status;
    uint8_t* digest = label + map.fields[LabelFieldMap::kContentDigest].position;
    if (const int32_t status =
            reencodeContent(file, oldLabelBlocks, fileKey.value(), replacement.file(), labelBlocks,
                            newKey.value(), info.padCount, digest);
        status != 0) {
      return status;
    }
    info.level = newLevel;
    key = newKey.value();
  } else if (const int32_t status = moveContent(file, contentOffset(oldLabelBlocks),
                                                replacement.file(), contentOffset(labelBlocks));
             status != 0) {
    return status;
  }
  info.labelBlockCount = static_cast<uint16_t>(labelBlocks);
  if (const int32_t status = writeLabelAndHeader(replacement.file(), key, label, length, info);
      status != 0) {
    return status;
  }
  return replacement.replace(file) ? 0 : ERR_FILE_IO;
}

}  // namespace seclabel::files
