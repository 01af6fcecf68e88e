#include "files/relabel_journal.h"

#include <cstring>
#include <vector>

#include "api/seclabel_core.h"
#include "engine/label_engine.h"
#include "files/container_format.h"

namespace seclabel::files {

namespace {

constexpr char kMagic[8] = {'S', 'L', 'J', 'R', 'N', 'L', '0', '1'};
constexpr uint32_t kPrefixSize = 8 + 8 + 8 + 8 + 4;
constexpr uint32_t kMaxRegion = kHeaderSize + kEncodedBlockSize * kMaxLabelBlocks;

void putU64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }
uint64_t getU64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

}  // namespace

std::string journalPathFor(const char* path) { return std::string(path) + ".seclabel-journal"; }

std::string replacementPathFor(const char* path) { return std::string(path) + ".seclabel-new"; }

namespace {

// Where a journal is written before it is renamed into place.
std::string pendingJournalPath(const std::string& journalPath) { return journalPath + ".new"; }

// Removes `path` when it is there and no running relabel holds its lock.
void removeIfAbandoned(const std::string& path) {
  if (!fileOps().exists(path.c_str())) return;
  File stale(path.c_str(), OpenMode::ReadWriteExisting);
  if (stale.isOpen() && stale.tryLock()) {
    stale.close();
    fileOps().remove(path.c_str());
  }
}

}  // namespace

File createLockedFile(const std::string& path) {
  File file = File::createNew(path.c_str());
  if (!file.isOpen()) {
    removeIfAbandoned(path);
    file = File::createNew(path.c_str());
  }
  if (file.isOpen() && !file.tryLock()) {
    file.close();
    fileOps().remove(path.c_str());
  }
  return file;
}

int32_t RelabelJournal::begin(const char* path, const File& file, const uint8_t* region,
                              uint32_t length) {
  FileIdentity identity;
  if (!fileOps().identity(path, identity)) return ERR_FILE_IO;
  std::vector<uint8_t> record(kPrefixSize + length + kDigestSize);
  std::memcpy(record.data(), kMagic, 8);
  putU64(record.data() + 8, identity.volume);
  putU64(record.data() + 16, identity.file);
  putU64(record.data() + 24, file.size());
  std::memcpy(record.data() + 32, &length, 4);
  std::memcpy(record.data() + kPrefixSize, region, length);
  engine::Sm3 sm3;
  sm3.update(record.data(), kPrefixSize + length);
  const engine::Digest digest = sm3.finish();
  std::memcpy(record.data() + kPrefixSize + length, digest.data(), kDigestSize);

  // Written under a temporary name and renamed when whole, with the lock
  // held throughout: a reader never sees a journal that is still being written.
  const std::string journalPath = journalPathFor(path);
  const std::string pending = pendingJournalPath(journalPath);
  File journal = createLockedFile(pending);
  const uint32_t size = static_cast<uint32_t>(record.size());
  if (!journal.isOpen()) return ERR_FILE_IO;
  if (!journal.writeAllAt(record.data(), size, 0) || !journal.flush() ||
      !fileOps().replace(pending.c_str(), journalPath.c_str())) {
    journal.close();
    fileOps().remove(pending.c_str());
    return ERR_FILE_IO;
  }
  if (!fileOps().syncFolder(journalPath.c_str())) {
    journal.close();
    fileOps().remove(journalPath.c_str());
    return ERR_FILE_IO;
  }
  path_ = journalPath;
  journal_ = std::move(journal);
  return 0;
}

void RelabelJournal::commit() {
  if (path_.empty()) return;
  journal_.close();
  fileOps().remove(path_.c_str());
  fileOps().syncFolder(path_.c_str());
  path_.clear();
}

void RelabelJournal::rollBack(const File& file, const uint8_t* region, uint32_t length) {
  if (path_.empty()) return;
  if (file.writeAllAt(region, length, 0) && file.flush()) {
    commit();
  } else {
    // Left for whoever opens the file next.
    journal_.close();
    path_.clear();
  }
}

void recoverInterruptedRelabel(const char* path) {
  if (path == nullptr) return;
  removeIfAbandoned(replacementPathFor(path));
  const std::string journalPath = journalPathFor(path);
  // A journal still being written when its relabel was killed: the file
  // itself was not touched yet.
  removeIfAbandoned(pendingJournalPath(journalPath));
  if (!fileOps().exists(journalPath.c_str()) || !engine::fileEngineAvailable()) return;
  File journal(journalPath.c_str(), OpenMode::ReadWriteExisting);
  // Locked: its relabel is still running.
  if (!journal.isOpen() || !journal.tryLock()) return;

  const uint64_t size = journal.size();
  bool whole = size >= kPrefixSize + kDigestSize && size <= kPrefixSize + kMaxRegion + kDigestSize;
  std::vector<uint8_t> record(whole ? size : 0);
  uint32_t length = 0;
  if (whole) {
    whole = journal.readAt(record.data(), static_cast<uint32_t>(size), 0) == size &&
            std::memcmp(record.data(), kMagic, 8) == 0;
  }
  if (whole) {
    std::memcpy(&length, record.data() + 32, 4);
    whole = uint64_t{kPrefixSize} + length + kDigestSize == size;
  }
  if (whole) {
    engine::Sm3 sm3;
    sm3.update(record.data(), kPrefixSize + length);
    const engine::Digest digest = sm3.finish();
    whole = std::memcmp(digest.data(), record.data() + kPrefixSize + length, kDigestSize) == 0;
  }
  if (whole) {
    // The journal must describe this very file, unchanged in size since.
    FileIdentity identity;
    File file(path, OpenMode::ReadWriteExisting);
    if (!file.isOpen() || !fileOps().identity(path, identity)) return;  // try again later
    const bool ours = identity.volume == getU64(record.data() + 8) &&
                      identity.file == getU64(record.data() + 16) &&
                      file.size() == getU64(record.data() + 24);
    if (ours && (!file.writeAllAt(record.data() + kPrefixSize, length, 0) || !file.flush())) {
      return;  // keep the journal: the roll-back is still owed
    }
  }
  // Rolled back, or a journal whose writing never finished (the file was not
  // touched before it was whole), or one that belongs to another file.
  journal.close();
  fileOps().remove(journalPath.c_str());
  fileOps().syncFolder(journalPath.c_str());
}

}  // namespace seclabel::files
