// SPDX-License-Identifier: Apache-2.0
#include "files/rewrite_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/label_engine.h"
#include "platform/path_services.h"
#include "secret/secret.h"

namespace seclabel::files {

namespace {

constexpr uint32_t kCopyChunk = 1u << 20;
constexpr uint32_t kJournalBlockTagSize = kEncodedBlockSize - kPlainBlockSize;
constexpr uint64_t kMaxRegion = uint64_t{1} << 62;  // keeps every sum below in range

// The journal of the earlier build (see the header).
constexpr char kEarlierMagic[8] = {'S', 'L', 'J', 'R', 'N', 'L', '0', '1'};
constexpr uint32_t kEarlierPrefixSize = 8 + 8 + 8 + 8 + 4;
constexpr uint64_t kEarlierMaxRegion = contentOffset(kMaxLabelBlocks);
constexpr char kEarlierPendingSuffix[] = ".new";
constexpr char kEarlierReplacementSuffix[] = ".seclabel-new";

void putU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t getU64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
uint32_t getU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The name of a journal beside the file `path`.
std::string besideName(const char* path) {
  std::string resolved;
  if (!platform::resolvePath(path, resolved)) resolved = path;
  return resolved + kJournalSuffix;
}

// The name of a journal for the file with `identity` in the caller's state
// folder; empty when there is no such folder.
std::string stateFolderName(const FileIdentity& identity, bool createFolder) {
  std::string folder;
  if (!platform::userStateFolder(folder, createFolder)) return {};
  char name[64];
  std::snprintf(name, sizeof name, "/journal-%016llx-%016llx",
                static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.file));
  return folder + name;
}

// What a side file found for a protected file is.
enum class Kind {
  Journal,                // a journal, of this build's form or the earlier one's
  EarlierPendingJournal,  // the earlier build's journal before it was renamed into place
  EarlierReplacement,     // the earlier build's new file that was to replace the file
};

struct SideName {
  std::string name;
  Kind kind;
};

// Every side file the file may have, the journal beside it first. The
// earlier build named its side files after the path as the caller gave it.
std::vector<SideName> sideNames(const char* path, const FileIdentity& identity) {
  std::vector<SideName> names{{besideName(path), Kind::Journal}};
  const std::string given = std::string(path) + kJournalSuffix;
  if (given != names[0].name) names.push_back({given, Kind::Journal});
  if (std::string name = stateFolderName(identity, false); !name.empty()) {
    names.push_back({std::move(name), Kind::Journal});
  }
  names.push_back({given + kEarlierPendingSuffix, Kind::EarlierPendingJournal});
  names.push_back({std::string(path) + kEarlierReplacementSuffix, Kind::EarlierReplacement});
  return names;
}

// The bytes a seal covers. Of the journal of a whole file whose content is
// sealed by its blocks' tags (kJournalTagsMagic), the recorded bytes from
// `tagsFrom` on are taken as encoded blocks, and only their 8-byte tags (and
// the bytes after the last whole block) go into the digest: each block's
// other bytes are held by its own tag under the file's key, which recovery
// checks. Every other journal's digest takes every byte.
class SealDigest {
 public:
  // tagsFrom: offset in the file of the first content block; kNoTags when
  // every byte counts. recorded: the number of recorded bytes.
  static constexpr uint64_t kNoTags = ~uint64_t{0};
  SealDigest(uint64_t tagsFrom, uint64_t recorded)
      : tagsFrom_(tagsFrom),
        tailFrom_(tagsFrom == kNoTags ? kNoTags
                                      : tagsFrom + (recorded - std::min(recorded, tagsFrom)) /
                                                       kEncodedBlockSize * kEncodedBlockSize) {}
  void prefix(const uint8_t* data, uint32_t length) { sm3_.update(data, length); }
  // Recorded bytes [at, at + length) of the file.
  void update(const uint8_t* data, uint32_t length, uint64_t at) {
    while (length != 0) {
      uint32_t n = length;
      bool take = true;
      if (at >= tagsFrom_ && at < tailFrom_) {
        const uint64_t inBlock = (at - tagsFrom_) % kEncodedBlockSize;
        take = inBlock < kJournalBlockTagSize;
        const uint64_t runEnd = take ? kJournalBlockTagSize - inBlock : kEncodedBlockSize - inBlock;
        n = static_cast<uint32_t>(std::min<uint64_t>(length, runEnd));
      } else if (at < tagsFrom_) {
        n = static_cast<uint32_t>(std::min<uint64_t>(length, tagsFrom_ - at));
      }
      if (take) sm3_.update(data, n);
      data += n;
      length -= n;
      at += n;
    }
  }
  engine::Digest finish() { return sm3_.finish(); }

 private:
  engine::Sm3 sm3_;
  uint64_t tagsFrom_, tailFrom_;
};

// The seal's plain block: the digest, then zeros.
void sealBlock(const engine::Digest& digest, uint8_t (&block)[kPlainBlockSize]) {
  std::memset(block, 0, sizeof block);
  std::memcpy(block, digest.data(), digest.size());
}

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`,
// feeding them to `seal` when given. False unless every byte was read and
// written.
bool copyBytes(const File& from, uint64_t fromOffset, const File& to, uint64_t toOffset,
               uint64_t length, SealDigest* seal) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)));
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kCopyChunk));
    if (from.readAt(chunk.data(), n, fromOffset + done) != n) return false;
    if (seal != nullptr) seal->update(chunk.data(), n, done);
    if (!to.writeAllAt(chunk.data(), n, toOffset + done)) return false;
    done += n;
  }
  return true;
}

// SM3 of `length` bytes of `file` from `offset`; false unless all were read.
bool digestOf(const File& file, uint64_t offset, uint64_t length, engine::Digest& digest) {
  engine::Sm3 sm3;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)));
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kCopyChunk));
    if (file.readAt(chunk.data(), n, offset + done) != n) return false;
    sm3.update(chunk.data(), n);
    done += n;
  }
  digest = sm3.finish();
  return true;
}

// The seal digest of a journal of this build whose region is regionLength
// bytes (content blocks from tagsFrom, or SealDigest::kNoTags); false unless
// all were read.
bool sealDigestOf(const File& journal, uint64_t regionLength, uint64_t tagsFrom,
                  engine::Digest& digest) {
  SealDigest seal(tagsFrom, regionLength);
  uint8_t prefix[kJournalPrefixSize];
  if (journal.readAt(prefix, kJournalPrefixSize, 0) != kJournalPrefixSize) return false;
  seal.prefix(prefix, kJournalPrefixSize);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(regionLength, kCopyChunk)));
  for (uint64_t done = 0; done < regionLength;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(regionLength - done, kCopyChunk));
    if (journal.readAt(chunk.data(), n, kJournalPrefixSize + done) != n) return false;
    seal.update(chunk.data(), n, done);
    done += n;
  }
  digest = seal.finish();
  return true;
}

// Whether every whole content block of a tag-sealed journal's copy (from
// tagsFrom to the end of the region) is one that may be put back: one that
// decodes under the file's key, or one that fails its tag but is byte for
// byte the file's own block there still (a block already damaged before the
// change, which the change never reached). Any other block was changed
// behind its tag, and the journal is not applied.
bool copiedBlocksMayGoBack(const File& journal, const File& file, KeyHandle key,
                           uint64_t regionLength, uint64_t tagsFrom) {
  constexpr uint32_t kWindow = 1024;
  const uint64_t blocks = (regionLength - std::min(regionLength, tagsFrom)) / kEncodedBlockSize;
  std::vector<uint8_t> encoded(size_t{kWindow} * kEncodedBlockSize);
  std::vector<uint8_t> plain(size_t{kWindow} * kPlainBlockSize);
  std::vector<uint8_t> own(kEncodedBlockSize);
  bool good = true;
  for (uint64_t first = 0; good && first < blocks; first += kWindow) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blocks - first, kWindow));
    const uint64_t at = tagsFrom + first * kEncodedBlockSize;
    const uint32_t bytes = n * kEncodedBlockSize;
    if (journal.readAt(encoded.data(), bytes, RewriteJournal::copyOffset(at)) != bytes) {
      good = false;
      break;
    }
    if (engine::decodeBlocks(key, encoded.data(), plain.data(), n) == 0) continue;
    for (uint32_t i = 0; good && i < n; ++i) {
      const uint8_t* block = encoded.data() + size_t{kEncodedBlockSize} * i;
      if (engine::decodeBlock(key, block, plain.data()) == 0) continue;
      good = file.readAt(own.data(), kEncodedBlockSize, at + uint64_t{kEncodedBlockSize} * i) ==
                 kEncodedBlockSize &&
             std::memcmp(own.data(), block, kEncodedBlockSize) == 0;
    }
  }
  common::wipeValue(plain);
  return good;
}

// True when `length` bytes of `a` at `aOffset` equal those of `b` at
// `bOffset`, all of them read.
bool sameBytes(const File& a, uint64_t aOffset, const File& b, uint64_t bOffset, uint64_t length) {
  std::vector<uint8_t> x(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk))), y(x.size());
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kCopyChunk));
    if (a.readAt(x.data(), n, aOffset + done) != n || b.readAt(y.data(), n, bOffset + done) != n ||
        std::memcmp(x.data(), y.data(), n) != 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// Writes `regionLength` recorded bytes (at `recordedAt` in `journal`) back
// into `file` and gives it its old size.
bool restore(const File& journal, uint64_t recordedAt, const File& file, uint64_t regionLength,
             uint64_t oldSize) {
  if (!copyBytes(journal, recordedAt, file, 0, regionLength, nullptr)) return false;
  if (file.size() != oldSize && !file.truncate(oldSize)) return false;
  return file.flush();
}

void removeSideFile(File& side, const std::string& name) {
  side.close();
  fileOps().remove(name.c_str());
  fileOps().syncFolder(name.c_str());
}

enum class Verdict {
  Apply,     // provably this file's journal: roll the file back from it
  Leftover,  // provably the caller's own side file for this file, of no use
             // (the file was never touched from it): remove it
  Foreign,   // not provably this file's: leave it alone
};

// What examining a side file found.
struct Finding {
  Verdict verdict = Verdict::Foreign;
  uint64_t recordedAt = 0;  // where the recorded bytes lie in the journal
  uint64_t regionLength = 0;
  uint64_t oldSize = 0;
  // A journal that the earlier build would apply to the file as it is now,
  // undoing any change made beside it, and that this build cannot apply.
  bool blocksChanges = false;
};

// This build's journal. A whole one is only ever under its name (it is
// published once whole); a shorter one under the name is the leftover of a
// build that wrote journals in place, when it names the file and every byte
// it recorded still is the file's (the file was never touched from it).
Finding examineCurrent(const File& journal, const File& file, const FileIdentity& identity,
                       SideFileOwner owner, bool tagSealed) {
  Finding finding;
  const uint64_t size = journal.size();
  uint8_t prefix[kJournalPrefixSize];
  if (journal.readAt(prefix, kJournalPrefixSize, 0) != kJournalPrefixSize ||
      getU64(prefix + 8) != identity.volume || getU64(prefix + 16) != identity.file) {
    return finding;
  }
  const uint64_t oldSize = getU64(prefix + 24), regionLength = getU64(prefix + 32);
  if (regionLength < kHeaderSize || regionLength > oldSize || oldSize > kMaxRegion) {
    return finding;
  }
  const uint64_t expected = kJournalPrefixSize + regionLength + kJournalSealSize;
  if (size < expected) {
    const uint64_t recorded = std::min(size - kJournalPrefixSize, regionLength);
    if (owner == SideFileOwner::Caller &&
        sameBytes(journal, RewriteJournal::copyOffset(0), file, 0, recorded)) {
      finding.verdict = Verdict::Leftover;
    }
    return finding;
  }
  // A change never leaves the file shorter than it was. A new header whose
  // recording was cut short was never written to the file (it is written
  // only once recorded whole), so then only the old header may be there.
  const bool newHeaderRecorded = size == expected + kHeaderSize;
  if (size > expected + kHeaderSize || file.size() < oldSize) return finding;

  // The recorded header must open to a key, and the region must be either
  // the header and label area it describes or the whole old file.
  FileHeader header{};
  if (journal.readAt(header.bytes, kHeaderSize, RewriteJournal::copyOffset(0)) != kHeaderSize) {
    return finding;
  }
  // The file must still be the one the change left: its header the old one,
  // or the new one once that was recorded.
  FileHeader current{}, recordedNew{};
  if (file.readAt(current.bytes, kHeaderSize, 0) != kHeaderSize) return finding;
  const bool isOld = std::memcmp(current.bytes, header.bytes, kHeaderSize) == 0;
  // The new header, or a write of it cut short: every byte the old header's
  // or the new one's.
  bool isNewOrCut =
      newHeaderRecorded && journal.readAt(recordedNew.bytes, kHeaderSize, expected) == kHeaderSize;
  for (uint32_t i = 0; isNewOrCut && i < kHeaderSize; ++i) {
    isNewOrCut = current.bytes[i] == recordedNew.bytes[i] || current.bytes[i] == header.bytes[i];
  }
  if (!isOld && !isNewOrCut) return finding;
  engine::ScopedKey key;
  HeaderInfo info{};
  if (engine::openFileKey(key.get(), header, info) != 0) return finding;
  const uint64_t labelArea = std::min(contentOffset(info.labelBlockCount), oldSize);
  if (regionLength != labelArea && regionLength != oldSize) return finding;
  // A journal sealed over its blocks' tags records the whole file.
  if (tagSealed && regionLength != oldSize) return finding;
  const uint64_t tagsFrom = tagSealed ? labelArea : SealDigest::kNoTags;

  engine::Digest digest{};
  const uint64_t sealed = kJournalPrefixSize + regionLength;
  if (!sealDigestOf(journal, regionLength, tagsFrom, digest)) return finding;
  uint8_t expectedBlock[kPlainBlockSize];
  sealBlock(digest, expectedBlock);
  uint8_t seal[kJournalSealSize];
  uint8_t opened[kPlainBlockSize];
  if (journal.readAt(seal, kJournalSealSize, sealed) != kJournalSealSize ||
      engine::decodeBlock(key.value(), seal, opened) != 0 ||
      std::memcmp(opened, expectedBlock, kPlainBlockSize) != 0) {
    return finding;
  }
  if (tagSealed && !copiedBlocksMayGoBack(journal, file, key.value(), regionLength, tagsFrom)) {
    return finding;
  }
  finding.verdict = Verdict::Apply;
  finding.recordedAt = RewriteJournal::copyOffset(0);
  finding.regionLength = regionLength;
  finding.oldSize = oldSize;
  return finding;
}

// The earlier build's journal of a relabel in place, which wrote the label
// blocks and then the header over the recorded header and label area and
// never changed the size. Whole, with its digest right, naming this file
// and its size, that build applies it; this one applies it only when it is
// also authentic (its recorded header opens under the engine, its region is
// that header's header and label area) and the file is as that relabel left
// it: the recorded header still in place (killed before the header write)
// or a write of the header cut short after every label block was written
// under the file's key. A whole header in place instead means that the
// relabel finished: the journal is stale, and the caller's own is removed.
Finding examineEarlier(const File& journal, const File& file, const FileIdentity& identity,
                       SideFileOwner owner, bool probeEarlierLocks) {
  Finding finding;
  const uint64_t size = journal.size();
  uint8_t prefix[kEarlierPrefixSize];
  if (journal.readAt(prefix, kEarlierPrefixSize, 0) != kEarlierPrefixSize) return finding;
  const uint32_t length = getU32(prefix + 32);
  if (length < kHeaderSize || length > kEarlierMaxRegion ||
      size != uint64_t{kEarlierPrefixSize} + length + kDigestSize ||
      getU64(prefix + 8) != identity.volume || getU64(prefix + 16) != identity.file) {
    return finding;
  }
  engine::Digest digest{}, recordedDigest{};
  if (!digestOf(journal, 0, kEarlierPrefixSize + length, digest) ||
      journal.readAt(recordedDigest.data(), kDigestSize, kEarlierPrefixSize + length) !=
          kDigestSize ||
      digest != recordedDigest || getU64(prefix + 24) != file.size()) {
    return finding;
  }
  finding.blocksChanges = true;
  // A relabel of the earlier build still running holds its journal.
  if (probeEarlierLocks && journal.inUseByEarlierBuild()) return finding;
  FileHeader recorded{}, current{};
  if (journal.readAt(recorded.bytes, kHeaderSize, kEarlierPrefixSize) != kHeaderSize ||
      file.readAt(current.bytes, kHeaderSize, 0) != kHeaderSize) {
    return finding;
  }
  engine::ScopedKey key;
  HeaderInfo info{};
  if (engine::openFileKey(key.get(), recorded, info) != 0 ||
      contentOffset(info.labelBlockCount) != length || length > file.size()) {
    return finding;
  }
  if (std::memcmp(recorded.bytes, current.bytes, kHeaderSize) != 0) {
    engine::ScopedKey currentKey;
    HeaderInfo currentInfo{};
    if (engine::openFileKey(currentKey.get(), current, currentInfo) == 0) {
      // A whole header since: the relabel finished (or the file was changed
      // since by other means). The file is whole and the journal stale:
      // the caller's own is dropped, so that no build rolls back from it.
      if (owner == SideFileOwner::Caller) {
        finding.verdict = Verdict::Leftover;
        finding.blocksChanges = false;
      }
      return finding;
    }
    // A header write cut short: only after every label block was written
    // under the file's key.
    uint8_t block[kEncodedBlockSize], plain[kPlainBlockSize];
    for (uint64_t at = kHeaderSize; at < length; at += kEncodedBlockSize) {
      if (file.readAt(block, kEncodedBlockSize, at) != kEncodedBlockSize ||
          engine::decodeBlock(key.value(), block, plain) != 0) {
        return finding;
      }
    }
  }
  finding.verdict = Verdict::Apply;
  finding.blocksChanges = false;
  finding.recordedAt = kEarlierPrefixSize;
  finding.regionLength = length;
  finding.oldSize = file.size();
  return finding;
}

// The earlier build's journal before it was renamed into place: the file
// was not touched from it. Removed when it names this file, or is empty (its
// writer killed once it was made).
Finding examineEarlierPending(const File& journal, const FileIdentity& identity) {
  Finding finding;
  uint8_t prefix[24];
  if (journal.size() == 0 ||
      (journal.readAt(prefix, sizeof prefix, 0) == sizeof prefix &&
       std::memcmp(prefix, kEarlierMagic, sizeof kEarlierMagic) == 0 &&
       getU64(prefix + 8) == identity.volume && getU64(prefix + 16) == identity.file)) {
    finding.verdict = Verdict::Leftover;
  }
  return finding;
}

// The earlier build's new file, written from its content area on, then its
// label blocks, then its header: empty, with a header area of zeros, or
// with a header the engine recognises.
Finding examineEarlierReplacement(const File& replacement, const File& file) {
  Finding finding;
  FileIdentity mine, its;
  if (!replacement.identity(its) || !file.identity(mine) || its == mine) return finding;
  const uint64_t size = replacement.size();
  bool written = size == 0;
  FileHeader header{};
  if (!written && size >= kHeaderSize &&
      replacement.readAt(header.bytes, kHeaderSize, 0) == kHeaderSize) {
    written = std::all_of(std::begin(header.bytes), std::end(header.bytes),
                          [](uint8_t byte) { return byte == 0; });
    // A header of a protected file, whole or cut short past its magic and
    // version.
    const auto isLabelFile = engine::labelEngineApi.is_label_file;
    if (!written && isLabelFile != nullptr) written = isLabelFile(header.bytes) != 0;
  }
  if (written) finding.verdict = Verdict::Leftover;
  return finding;
}

// Examines the side file `side` (named as in `entry`) of `file`.
Finding examine(const SideName& entry, const File& side, const File& file,
                const FileIdentity& identity, bool probeEarlierLocks) {
  const SideFileOwner owner = side.ownerSeenFrom(file);
  if (owner == SideFileOwner::Other) return {};
  if (entry.kind != Kind::Journal) {
    // Only the caller's own are removed, and never while in use.
    if (owner != SideFileOwner::Caller || (probeEarlierLocks && side.inUseByEarlierBuild())) {
      return {};
    }
    return entry.kind == Kind::EarlierPendingJournal ? examineEarlierPending(side, identity)
                                                     : examineEarlierReplacement(side, file);
  }
  char magic[sizeof kJournalMagic];
  if (side.readAt(magic, sizeof magic, 0) != sizeof magic) return {};
  if (std::memcmp(magic, kJournalMagic, sizeof magic) == 0 ||
      std::memcmp(magic, kJournalTagsMagic, sizeof magic) == 0) {
    return examineCurrent(side, file, identity, owner,
                          std::memcmp(magic, kJournalTagsMagic, sizeof magic) == 0);
  }
  if (std::memcmp(magic, kEarlierMagic, sizeof magic) == 0) {
    return examineEarlier(side, file, identity, owner, probeEarlierLocks);
  }
  return {};
}

}  // namespace

int32_t RewriteJournal::begin(const char* path, const File& file, KeyHandle key,
                              uint64_t regionLength, uint64_t contentFrom) {
  FileIdentity identity;
  if (file_ != nullptr || !file.identity(identity)) return ERR_FILE_IO;
  const uint64_t oldSize = file.size();
  if (regionLength < kHeaderSize || regionLength > oldSize || oldSize > kMaxRegion) {
    return ERR_FILE_IO;
  }
  const bool tagSealed = contentFrom < regionLength && regionLength == oldSize;
  uint8_t prefix[kJournalPrefixSize];
  std::memcpy(prefix, tagSealed ? kJournalTagsMagic : kJournalMagic, sizeof kJournalMagic);
  putU64(prefix + 8, identity.volume);
  putU64(prefix + 16, identity.file);
  putU64(prefix + 24, oldSize);
  putU64(prefix + 32, regionLength);

  // Written whole where nobody sees it, then published under its name, which
  // is never taken from anyone (a file, a link): a name that cannot be had
  // beside the file falls back to the caller's own state folder.
  for (const bool stateFolder : {false, true}) {
    path_ = stateFolder ? stateFolderName(identity, /*createFolder=*/true) : besideName(path);
    if (path_.empty()) break;
    std::string temporary;
    journal_ = File::createUnpublished(path_.c_str(), temporary);
    if (!journal_.isOpen()) continue;
    SealDigest seal(tagSealed ? contentFrom : SealDigest::kNoTags, regionLength);
    seal.prefix(prefix, kJournalPrefixSize);
    int32_t status = ERR_FILE_IO;
    if (journal_.writeAllAt(prefix, kJournalPrefixSize, 0) &&
        copyBytes(file, 0, journal_, copyOffset(0), regionLength, &seal)) {
      uint8_t block[kPlainBlockSize];
      sealBlock(seal.finish(), block);
      uint8_t seal[kJournalSealSize];
      status = engine::encodeBlock(key, block, seal);
      if (status == 0 && !journal_.writeAllAt(seal, kJournalSealSize, copyOffset(regionLength))) {
        status = ERR_FILE_IO;
      }
    }
    const bool written = status == 0 && journal_.flush();
    if (written && journal_.publish(temporary, path_.c_str())) {
      if (fileOps().syncFolder(path_.c_str())) {
        file_ = &file;
        regionLength_ = regionLength;
        oldSize_ = oldSize;
        return 0;
      }
      removeSideFile(journal_, path_);
      return ERR_FILE_IO;
    }
    if (!written) {
      if (!temporary.empty()) fileOps().remove(temporary.c_str());
      journal_.close();
      return status != 0 ? status : ERR_FILE_IO;
    }
    journal_.close();  // the name is taken: unpublished, it goes with its handle
  }
  return ERR_FILE_IO;
}

int32_t RewriteJournal::writeHeader(const FileHeader& header) {
  if (file_ == nullptr) return ERR_FILE_IO;
  const uint64_t at = copyOffset(regionLength_) + kJournalSealSize;
  if (!journal_.writeAllAt(header.bytes, kHeaderSize, at) || !journal_.flush()) return ERR_FILE_IO;
  return file_->writeAllAt(header.bytes, kHeaderSize, 0) ? 0 : ERR_FILE_IO;
}

int32_t RewriteJournal::commit() {
  if (file_ == nullptr) return 0;
  if (!file_->flush()) {
    rollBack();
    return ERR_FILE_IO;
  }
  removeSideFile(journal_, path_);
  file_ = nullptr;
  return 0;
}

void RewriteJournal::rollBack() {
  if (file_ == nullptr) return;
  if (restore(journal_, copyOffset(0), *file_, regionLength_, oldSize_)) {
    removeSideFile(journal_, path_);
  } else {
    journal_.close();  // left for recovery
  }
  file_ = nullptr;
}

Recovery recoverInterruptedRewrite(const char* path, const File& file) {
  Recovery result;
  FileIdentity identity;
  if (path == nullptr || file.hasNoName() || !file.identity(identity)) return result;
  for (const SideName& entry : sideNames(path, identity)) {
    File side = File::openSide(entry.name.c_str());
    if (!side.isOpen()) continue;
    const Finding finding = examine(entry, side, file, identity, /*probeEarlierLocks=*/true);
    switch (finding.verdict) {
      case Verdict::Apply:
        if (restore(side, finding.recordedAt, file, finding.regionLength, finding.oldSize)) {
          removeSideFile(side, entry.name);
          result.rolledBack = true;
        } else if (entry.kind == Kind::Journal) {
          result.blocked = true;  // the roll-back is still owed
        }
        break;
      case Verdict::Leftover:
        removeSideFile(side, entry.name);
        break;
      case Verdict::Foreign:
        result.blocked = result.blocked || finding.blocksChanges;
        break;
    }
  }
  return result;
}

bool recoveryNeeded(const char* path, const File& file) {
  FileIdentity identity;
  if (path == nullptr || file.hasNoName() || !file.identity(identity)) return false;
  for (const SideName& entry : sideNames(path, identity)) {
    if (!fileOps().exists(entry.name.c_str())) continue;
    File side = File::openSide(entry.name.c_str());
    if (side.isOpen() &&
        examine(entry, side, file, identity, /*probeEarlierLocks=*/false).verdict !=
            Verdict::Foreign) {
      return true;
    }
  }
  return false;
}

}  // namespace seclabel::files
