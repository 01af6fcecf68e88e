// SPDX-License-Identifier: Apache-2.0
#include "files/rewrite_journal.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/label_engine.h"
#include "platform/path_services.h"

namespace seclabel::files {

namespace {

constexpr uint32_t kCopyChunk = 1u << 20;
constexpr uint64_t kMaxRegion = uint64_t{1} << 62;  // keeps every sum below in range

void putU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t getU64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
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

// Every name a journal for the file may have, the one beside it first.
std::vector<std::string> journalNames(const char* path, const FileIdentity& identity) {
  std::vector<std::string> names{besideName(path)};
  if (std::string name = stateFolderName(identity, false); !name.empty()) names.push_back(name);
  return names;
}

// The seal's plain block: the digest, then zeros.
void sealBlock(const engine::Digest& digest, uint8_t (&block)[kPlainBlockSize]) {
  std::memset(block, 0, sizeof block);
  std::memcpy(block, digest.data(), digest.size());
}

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`,
// feeding them to `sm3` when given. False unless every byte was read and
// written.
bool copyBytes(const File& from, uint64_t fromOffset, const File& to, uint64_t toOffset,
               uint64_t length, engine::Sm3* sm3) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kCopyChunk)));
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kCopyChunk));
    if (from.readAt(chunk.data(), n, fromOffset + done) != n) return false;
    if (sm3 != nullptr) sm3->update(chunk.data(), n);
    if (!to.writeAllAt(chunk.data(), n, toOffset + done)) return false;
    done += n;
  }
  return true;
}

// Writes the recorded region back into `file` and gives it its old size.
bool restore(const File& journal, const File& file, uint64_t regionLength, uint64_t oldSize) {
  if (!copyBytes(journal, RewriteJournal::copyOffset(0), file, 0, regionLength, nullptr)) {
    return false;
  }
  if (file.size() != oldSize && !file.truncate(oldSize)) return false;
  return file.flush();
}

void removeJournal(File& journal, const std::string& name) {
  journal.close();
  fileOps().remove(name.c_str());
  fileOps().syncFolder(name.c_str());
}

enum class Verdict {
  Apply,       // provably this file's: roll back from it
  Unfinished,  // its writing never finished, so the file was not touched
  Foreign,     // not provably this file's: leave it alone
};

struct Recorded {
  uint64_t oldSize = 0;
  uint64_t regionLength = 0;
};

// Decides what the journal `journal` means for `file`.
Verdict examine(const File& journal, const File& file, const FileIdentity& identity,
                Recorded& recorded) {
  const uint64_t size = journal.size();
  uint8_t prefix[kJournalPrefixSize];
  const uint32_t got = journal.readAt(prefix, kJournalPrefixSize, 0);
  if (got < sizeof kJournalMagic)
    return size < sizeof kJournalMagic ? Verdict::Unfinished : Verdict::Foreign;
  if (std::memcmp(prefix, kJournalMagic, sizeof kJournalMagic) != 0) return Verdict::Foreign;
  if (got < kJournalPrefixSize) return Verdict::Unfinished;
  if (getU64(prefix + 8) != identity.volume || getU64(prefix + 16) != identity.file) {
    return Verdict::Foreign;
  }
  recorded.oldSize = getU64(prefix + 24);
  recorded.regionLength = getU64(prefix + 32);
  if (recorded.regionLength < kHeaderSize || recorded.regionLength > recorded.oldSize ||
      recorded.oldSize > kMaxRegion) {
    return Verdict::Foreign;
  }
  const uint64_t expected = kJournalPrefixSize + recorded.regionLength + kJournalSealSize;
  if (size < expected) return Verdict::Unfinished;
  // A change never leaves the file shorter than it was. A new header whose
  // recording was cut short was never written to the file (it is written
  // only once recorded whole), so then only the old header may be there.
  const bool newHeaderRecorded = size == expected + kHeaderSize;
  if (size > expected + kHeaderSize || file.size() < recorded.oldSize) return Verdict::Foreign;

  // The recorded header must open to a key, and the region must be either
  // the header and label area it describes or the whole old file.
  FileHeader header{};
  if (journal.readAt(header.bytes, kHeaderSize, RewriteJournal::copyOffset(0)) != kHeaderSize) {
    return Verdict::Foreign;
  }
  // The file must still be the one the change left: its header the old one,
  // or the new one once that was recorded.
  FileHeader current{}, recordedNew{};
  if (file.readAt(current.bytes, kHeaderSize, 0) != kHeaderSize) return Verdict::Foreign;
  const bool isOld = std::memcmp(current.bytes, header.bytes, kHeaderSize) == 0;
  // The new header, or a write of it cut short: every byte the old header's
  // or the new one's.
  bool isNewOrCut =
      newHeaderRecorded && journal.readAt(recordedNew.bytes, kHeaderSize, expected) == kHeaderSize;
  for (uint32_t i = 0; isNewOrCut && i < kHeaderSize; ++i) {
    isNewOrCut = current.bytes[i] == recordedNew.bytes[i] || current.bytes[i] == header.bytes[i];
  }
  if (!isOld && !isNewOrCut) return Verdict::Foreign;
  engine::ScopedKey key;
  HeaderInfo info{};
  if (engine::openFileKey(key.get(), header, info) != 0) return Verdict::Foreign;
  const uint64_t labelArea = std::min(contentOffset(info.labelBlockCount), recorded.oldSize);
  if (recorded.regionLength != labelArea && recorded.regionLength != recorded.oldSize) {
    return Verdict::Foreign;
  }

  engine::Sm3 sm3;
  std::vector<uint8_t> chunk(kCopyChunk);
  const uint64_t sealed = kJournalPrefixSize + recorded.regionLength;
  for (uint64_t done = 0; done < sealed;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sealed - done, kCopyChunk));
    if (journal.readAt(chunk.data(), n, done) != n) return Verdict::Foreign;
    sm3.update(chunk.data(), n);
    done += n;
  }
  uint8_t expectedBlock[kPlainBlockSize];
  sealBlock(sm3.finish(), expectedBlock);
  uint8_t seal[kJournalSealSize];
  uint8_t opened[kPlainBlockSize];
  if (journal.readAt(seal, kJournalSealSize, sealed) != kJournalSealSize ||
      engine::decodeBlock(key.value(), seal, opened) != 0 ||
      std::memcmp(opened, expectedBlock, kPlainBlockSize) != 0) {
    return Verdict::Foreign;
  }
  return Verdict::Apply;
}

}  // namespace

int32_t RewriteJournal::begin(const char* path, const File& file, KeyHandle key,
                              uint64_t regionLength) {
  FileIdentity identity;
  if (file_ != nullptr || !file.identity(identity)) return ERR_FILE_IO;
  const uint64_t oldSize = file.size();
  if (regionLength < kHeaderSize || regionLength > oldSize || oldSize > kMaxRegion) {
    return ERR_FILE_IO;
  }
  // Created exclusively, so that no name another user made (a file, a link)
  // is ever written through; a name that cannot be had here falls back to
  // the caller's own state folder.
  path_ = besideName(path);
  journal_ = File::createNew(path_.c_str());
  if (!journal_.isOpen()) {
    path_ = stateFolderName(identity, /*createFolder=*/true);
    if (!path_.empty()) journal_ = File::createNew(path_.c_str());
  }
  if (!journal_.isOpen()) return ERR_FILE_IO;

  uint8_t prefix[kJournalPrefixSize];
  std::memcpy(prefix, kJournalMagic, sizeof kJournalMagic);
  putU64(prefix + 8, identity.volume);
  putU64(prefix + 16, identity.file);
  putU64(prefix + 24, oldSize);
  putU64(prefix + 32, regionLength);
  engine::Sm3 sm3;
  sm3.update(prefix, kJournalPrefixSize);
  int32_t status = ERR_FILE_IO;
  if (journal_.writeAllAt(prefix, kJournalPrefixSize, 0) &&
      copyBytes(file, 0, journal_, copyOffset(0), regionLength, &sm3)) {
    uint8_t block[kPlainBlockSize];
    sealBlock(sm3.finish(), block);
    uint8_t seal[kJournalSealSize];
    status = engine::encodeBlock(key, block, seal);
    if (status == 0 && !(journal_.writeAllAt(seal, kJournalSealSize, copyOffset(regionLength)) &&
                         journal_.flush() && fileOps().syncFolder(path_.c_str()))) {
      status = ERR_FILE_IO;
    }
  }
  if (status != 0) {
    removeJournal(journal_, path_);
    return status;
  }
  file_ = &file;
  regionLength_ = regionLength;
  oldSize_ = oldSize;
  return 0;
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
  removeJournal(journal_, path_);
  file_ = nullptr;
  return 0;
}

void RewriteJournal::rollBack() {
  if (file_ == nullptr) return;
  if (restore(journal_, *file_, regionLength_, oldSize_)) {
    removeJournal(journal_, path_);
  } else {
    journal_.close();  // left for recovery
  }
  file_ = nullptr;
}

bool recoverInterruptedRewrite(const char* path, const File& file) {
  FileIdentity identity;
  if (path == nullptr || !file.identity(identity)) return false;
  bool rolledBack = false;
  for (const std::string& name : journalNames(path, identity)) {
    File journal = File::openSide(name.c_str());
    if (!journal.isOpen()) continue;
    const SideFileOwner owner = journal.ownerSeenFrom(file);
    if (owner == SideFileOwner::Other) continue;
    Recorded recorded;
    switch (examine(journal, file, identity, recorded)) {
      case Verdict::Apply:
        if (restore(journal, file, recorded.regionLength, recorded.oldSize)) {
          removeJournal(journal, name);
          rolledBack = true;
        }
        break;
      case Verdict::Unfinished:
        if (owner == SideFileOwner::Caller) removeJournal(journal, name);
        break;
      case Verdict::Foreign:
        break;
    }
  }
  return rolledBack;
}

bool rewritePending(const char* path, const File& file) {
  FileIdentity identity;
  if (path == nullptr || !file.identity(identity)) return false;
  for (const std::string& name : journalNames(path, identity)) {
    if (fileOps().exists(name.c_str())) return true;
  }
  return false;
}

}  // namespace seclabel::files
