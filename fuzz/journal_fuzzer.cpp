// SPDX-License-Identifier: Apache-2.0
// Journals that the library finds beside a protected file (or in the state
// folder) when it next opens the file: the input is, or shapes, the journal.
// A journal is applied only when it provably belongs to the file and was
// written by the library for it; anything else must leave the file exactly
// as it is. Either way the file must afterwards restore to the content it
// was protected from.
//
// The journal is one of: the input's bytes; the magic and the file's identity
// (device and inode) followed by the input's bytes; the whole prefix (magic,
// identity, old size, region length) and the file's own first bytes followed
// by the input's bytes as the seal; or a genuine journal, the one the library
// itself wrote for a change of the file, taken as it stood just before the
// change was committed (new header recorded), then changed by the input's
// edits. With a genuine journal the file is left in its changed state (an
// interrupted change whose new header was written: applying the journal puts
// the old file back) or put back in its old state. A genuine journal that the
// input left as it is must be applied, unless it is reached through a link
// or has a second name.
//
// Input: u8 form (bits 0-1: raw, identity prefix, whole prefix, genuine;
// bit 2: the whole prefix records the whole file, not the header and label
// area; bit 3: in the state folder; bit 4: the file is left changed; bit 5:
// the name is a symbolic link to the journal; bit 6: the journal has a second
// name; bit 7: protect under a three-block label), u8 operation that opens
// the file (UnprotectFile to a file or to nothing, ReadFileLabel,
// GetFileClassificationLevel, OpenFileKey, GetPlainSize, SetPadCount with the
// file's own pad count, IsProtectedFile), u8 the change the genuine journal
// was written for (SetPadCount with the file's own pad count, a relabel of
// the same size, a longer one, one to another level), u8 content length / 3,
// u8 old-size shortfall of the whole prefix, u16 journal cut (0: none), then
// the rest: the raw bytes, or 5-byte edits (u32 offset modulo the journal's
// size, u8 xor mask) of a genuine journal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "file_fuzz_support.h"

namespace {

using seclabel::files::kJournalMagic;
using seclabel::fuzz::Bytes;
using seclabel::fuzz::fail;

enum Form : uint8_t {
  kRaw = 0,
  kIdentityPrefix = 1,
  kWholePrefix = 2,
  kGenuine = 3,
};
constexpr uint8_t kWholeRegion = 4, kStateFolder = 8, kChange = 16, kSymbolicLink = 32,
                  kSecondName = 64, kLongLabel = 128;

enum Operation : uint8_t {
  kUnprotect,
  kVerify,
  kReadLabel,
  kReadLevel,
  kOpenFileKey,
  kPlainSize,
  kSetOwnPadCount,
  kIsProtected,
};

enum Change : uint8_t { kPadCount, kRelabelSameSize, kRelabelLonger, kRelabelOtherLevel };

constexpr uint8_t kLevel = 3;
constexpr size_t kLongText = 600;

seclabel::zMackSecLabelCore* core() { return seclabel::fuzz::workspace().core; }

void putU64(Bytes& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The header and label area of a file protected under `label`.
uint64_t labelArea(const Bytes& label, uint64_t fileSize) {
  return std::min<uint64_t>(seclabel::files::contentOffset(
                                static_cast<uint32_t>(seclabel::files::blocksFor(label.size()))),
                            fileSize);
}

// The journal that the library removes when it commits a change: by then it
// records the old bytes and the new header.
Bytes& captured() {
  static Bytes journal;
  return journal;
}

bool captureAndRemove(const char* path) {
  const std::string name = path;
  if (name.find(seclabel::files::kJournalSuffix) != std::string::npos ||
      name.find("/journal-") != std::string::npos) {
    captured() = seclabel::fuzz::readFile(name);
  }
  return seclabel::files::platformFileOps().remove(path);
}

// Makes a change of the file that keeps its content; false when it cannot be
// made. The pad count and a relabel of the same size change only the header
// and label area, the others the whole file.
bool change(uint8_t which, const std::string& path, const Bytes& label) {
  if (which == kPadCount) {
    uint32_t offset = 0, padCount = 0;
    KeyHandle key = 0;
    if (!core()->OpenFileKey(path.c_str(), &offset, &key, &padCount)) return false;
    core()->OpenOrCloseKey(0, &key, false);
    return core()->SetPadCount(path.c_str(), static_cast<uint8_t>(padCount));
  }
  const size_t ownText = label.size() > 200 ? kLongText : 0;
  Bytes newLabel;
  if (which == kRelabelSameSize) {
    newLabel = seclabel::fuzz::buildLabel(kLevel, 'B', ownText);
  } else if (which == kRelabelLonger) {
    newLabel = seclabel::fuzz::buildLabel(kLevel, 'A', ownText + 300);
  } else {
    newLabel = seclabel::fuzz::buildLabel(0x40, 'A', ownText);
  }
  seclabel::fuzz::copyDigest(label, newLabel);
  return core()->ReplaceFileLabel(path.c_str(), newLabel.data(),
                                  static_cast<int32_t>(newLabel.size())) == 0;
}

void runOperation(uint8_t operation, const std::string& path) {
  const std::string out = seclabel::fuzz::pathIn("restored");
  switch (operation) {
    case kUnprotect:
      core()->UnprotectFile(path.c_str(), out.c_str());
      break;
    case kVerify:
      core()->UnprotectFile(path.c_str(), nullptr);
      break;
    case kReadLabel: {
      uint8_t* buffer = nullptr;
      int32_t length = 0;
      if (core()->ReadFileLabel(path.c_str(), &buffer, &length) == 0) core()->FreeBuffer(buffer);
      break;
    }
    case kReadLevel: {
      int32_t level = 0;
      core()->GetFileClassificationLevel(path.c_str(), &level);
      break;
    }
    case kOpenFileKey: {
      uint32_t offset = 0, padCount = 0;
      KeyHandle key = 0;
      if (core()->OpenFileKey(path.c_str(), &offset, &key, &padCount)) {
        core()->OpenOrCloseKey(0, &key, false);
      }
      break;
    }
    case kPlainSize: {
      int64_t plainSize = 0;
      core()->GetPlainSize(path.c_str(), 1 << 20, &plainSize);
      break;
    }
    case kSetOwnPadCount:
      change(kPadCount, path, {});
      break;
    default: {
      int32_t answer = 0;
      core()->IsProtectedFile(path.c_str(), &answer);
      break;
    }
  }
}

std::string stateFolderName(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  char name[64];
  std::snprintf(name, sizeof name, "/journal-%016llx-%016llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return seclabel::fuzz::workspace().stateFolder + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seclabel::fuzz::initWorkspace("journal");
  seclabel::fuzz::checkBuilderMatchesExample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const uint8_t form = data[0], operation = data[1] & 7, which = data[2] & 3;
  const size_t contentLength = size_t{data[3]} * 3;
  const uint8_t shortfall = data[4];
  const size_t cut = size_t{data[5]} | size_t{data[6]} << 8;
  const uint8_t* rest = data + 7;
  const size_t restSize = size - 7;
  const uint8_t kind = form & 3;
  const bool wholeRegion = (form & kWholeRegion) != 0;

  const std::string plain = seclabel::fuzz::pathIn("plain");
  const std::string sealed = seclabel::fuzz::pathIn("sealed");
  const std::string elsewhere = seclabel::fuzz::pathIn("elsewhere");
  const std::string secondName = seclabel::fuzz::pathIn("second-name");
  seclabel::fuzz::removeSideFiles(sealed);
  std::error_code ignored;
  std::filesystem::remove(elsewhere, ignored);
  std::filesystem::remove(secondName, ignored);

  Bytes content(contentLength);
  for (size_t i = 0; i < contentLength; ++i) content[i] = static_cast<uint8_t>(i * 131 + 7);
  seclabel::fuzz::writeFile(plain, content);
  Bytes label = seclabel::fuzz::buildLabel(kLevel, 'A', (form & kLongLabel) ? kLongText : 0);
  if (core()->ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                          static_cast<int32_t>(label.size()), nullptr) != 0) {
    fail("protecting %zu bytes of content failed", content.size());
  }
  const Bytes old = seclabel::fuzz::readFile(sealed);
  const uint64_t region = wholeRegion ? old.size() : labelArea(label, old.size());

  Bytes journal;
  bool genuine = false;  // written by the library and not changed since
  if (kind == kGenuine) {
    static const seclabel::files::FileOps capturing = [] {
      seclabel::files::FileOps ops = seclabel::files::platformFileOps();
      ops.remove = captureAndRemove;
      return ops;
    }();
    captured().clear();
    seclabel::files::setFileOpsForTesting(&capturing);
    const bool changed = change(which, sealed, label);
    seclabel::files::setFileOpsForTesting(nullptr);
    if (!changed || captured().empty()) fail("change %u made no journal", which);
    journal = captured();
    // Left in the old state, the file is what the journal's region records.
    if (!(form & kChange)) seclabel::fuzz::writeFile(sealed, old);
    for (size_t at = 0; at + 5 <= restSize; at += 5) {
      uint32_t offset;
      std::memcpy(&offset, rest + at, 4);
      journal[offset % journal.size()] ^= rest[at + 4];
    }
    if (cut != 0 && cut < journal.size()) journal.resize(cut);
    genuine = journal == captured();
  } else {
    struct stat st {};
    ::stat(sealed.c_str(), &st);
    if (kind != kRaw) {
      journal.assign(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
      putU64(journal, static_cast<uint64_t>(st.st_dev));
      putU64(journal, static_cast<uint64_t>(st.st_ino));
    }
    if (kind == kWholePrefix) {
      putU64(journal, old.size() - shortfall);
      putU64(journal, region);
      journal.insert(journal.end(), old.begin(), old.begin() + static_cast<std::ptrdiff_t>(region));
    }
    journal.insert(journal.end(), rest, rest + restSize);
  }
  const Bytes before = seclabel::fuzz::readFile(sealed);

  // Where the library looks for it, and how it is reached.
  const std::string name =
      (form & kStateFolder) ? stateFolderName(sealed) : sealed + seclabel::files::kJournalSuffix;
  if (form & kStateFolder) {
    std::filesystem::create_directories(seclabel::fuzz::workspace().stateFolder);
    std::filesystem::permissions(seclabel::fuzz::workspace().stateFolder,
                                 std::filesystem::perms::owner_all);
  }
  const bool linked = (form & (kSymbolicLink | kSecondName)) != 0;
  if (form & kSymbolicLink) {
    seclabel::fuzz::writeFile(elsewhere, journal);
    std::filesystem::create_symlink(elsewhere, name, ignored);
  } else {
    seclabel::fuzz::writeFile(name, journal);
    if (form & kSecondName) std::filesystem::create_hard_link(name, secondName, ignored);
  }

  runOperation(operation, sealed);
  const Bytes after = seclabel::fuzz::readFile(sealed);
  const bool recovers = operation != kIsProtected;
  if (operation != kSetOwnPadCount) {
    const bool mayApply = kind == kGenuine && !linked && recovers;
    if (after != before && !(mayApply && after == old)) {
      fail(
          "a journal (form %u) changed the file to something that is neither its present nor its "
          "recorded state",
          form);
    }
    if (genuine && mayApply && (after != old || std::filesystem::exists(name, ignored))) {
      fail("a genuine journal (form %u) was not applied", form);
    }
  }
  const seclabel::fuzz::Restored restored = seclabel::fuzz::checkedRestore(sealed, "a journal");
  if (restored.status != 0 || restored.content != content) {
    fail("after a journal (form %u) the file restores with %d to %zu bytes instead of %zu", form,
         restored.status, restored.content.size(), content.size());
  }
  return 0;
}
