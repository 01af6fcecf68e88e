// SPDX-License-Identifier: Apache-2.0
// The journal that makes every change of a protected file in place safe
// against the process being killed part-way. Before the first byte changes,
// the bytes that will change are recorded durably, with the file's identity
// and size, and sealed under the file's own key; the journal is removed once
// the file is durably in its new state. Whoever next opens the file through
// this library under its exclusive lock finds a journal left by an interrupted
// change and writes the old bytes back, so the file is always in its old or
// its new state. The file itself keeps its identity (inode, owner, links,
// attributes): nothing is ever renamed over it.
//
// Journal file, beside the file as <resolved path>.seclabel-journal, or, when
// that name cannot be created (a folder the caller may not write, a name that
// is taken, a path too long), in the caller's state folder as
// journal-<volume>-<file> (hex):
//
//   0          8        16       24         32         40                40+R        40+R+264
//   +----------+--------+--------+----------+----------+-----------------+-----------+
//   | SLJRNL02 | volume | file   | old size | R        | the first R     | seal      |
//   | magic    | u64    | u64    | u64      | u64      | bytes of the    | (one      |
//   |          |        |        |          |          | file            | block)    |
//   +----------+--------+--------+----------+----------+-----------------+-----------+
//
//   seal = label_encode(K, SM3(bytes 0 .. 40+R) || 224 zero bytes), K being
//          the key that the recorded header (its first 256 bytes) opens to.
//
// A record of the whole file (R its size) whose magic is SLJRNL03 is sealed
// the same way over fewer bytes: the prefix, the header and label area, the
// 8-byte tag of each whole content block and the bytes after the last one.
// Each block's other bytes are held by its own tag under K: recovery puts
// such a journal back only when every recorded block decodes under K, or,
// failing its tag, is still byte for byte the file's own block there (one
// already damaged before the change, which the change never reached), so a
// copy changed behind its tag is refused like one changed in its tag. It
// costs one pass over the tags where the full seal costs an SM3 pass over
// the whole file.
//
// followed, once the change is about to write the file's new header, by that
// header (256 bytes). The journal is written whole (up to its seal) where no
// one sees it (an unnamed file, or a unique temporary name) and only then
// published under its name, never replacing a file there: anything else
// under a journal's name is not the library's and is left alone. Builds
// that wrote journals in place may have left one cut short; it is removed
// only when it is the caller's, names the file, and every byte it recorded
// is still the file's (the file was never touched from it).
//
// R is either the header and label area (256 + 264 * labelBlockCount of the
// recorded header, or the whole file when it is shorter) or the whole file.
// A journal is applied only when it provably belongs to the file and was
// written by the library for it: a regular file, not a link, with no other
// links, owned by the caller or by the file's owner, naming the file's
// identity, no larger than the file, of one of those two extents, with a
// seal that only the holder of the file's key could make, and only while the
// file's header is the recorded old one or the recorded new one (or a write
// of it cut short, each byte the old one's or the new one's): a file changed
// since by other means, or another file that took its place, is never
// overwritten from it. A recording of the new header cut short leaves the
// file's old header in place (the file's is written only after it).
//
// The earlier build's journal of a relabel in place, <path>.seclabel-journal
// after the path as its caller named it (the numbers little-endian):
//
//   0          8        16       24          32       36            36+L
//   +----------+--------+--------+-----------+--------+-------------+--------+
//   | SLJRNL01 | volume | file   | file size | L      | the first L | SM3 of |
//   | magic    | u64    | u64    | u64       | u32    | bytes       | 0..36+L|
//   +----------+--------+--------+-----------+--------+-------------+--------+
//
// L being the header and label area. It was written as <journal>.new and
// renamed into place when whole; the relabel then wrote the label blocks,
// then the header, and never the size; the earlier build locked each side
// file while it worked (platform::sideFileInUseByEarlierBuild). That build
// applies such a journal to any file of that identity and size; this one
// only under its own rules: not a link, no other links, owned by the caller
// or the file's owner, not in use, its digest right, its recorded header
// opening under the engine with L its header and label area, and the file
// as that relabel left it (the recorded header, or a write of the header cut
// short after every label block was written under the file's key); a whole
// other header in place means the relabel finished, and the caller's own
// stale journal is removed.
// One this build may not apply makes every change of the file fail
// (ERR_FILE_IO) until it is gone, since that build would undo the change.
// That build's other leftovers are removed when they are provably the
// caller's own (regular, not a link, not in use, not the file itself): its
// journal never renamed into place (empty, or naming the file), and its new file
// <path>.seclabel-new that was to replace the file (empty, its header area
// zeros, or a header the engine recognises, whole or cut short).
#ifndef SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_
#define SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_

#include <cstdint>
#include <string>

#include "files/container_format.h"
#include "files/file_io.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

constexpr char kJournalMagic[8] = {'S', 'L', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kJournalTagsMagic[8] = {'S', 'L', 'J', 'R', 'N', 'L', '0', '3'};
constexpr uint32_t kJournalPrefixSize = 8 + 8 + 8 + 8 + 8;
constexpr uint32_t kJournalSealSize = kEncodedBlockSize;
constexpr char kJournalSuffix[] = ".seclabel-journal";

// A change of one file in place. begin() records the old bytes; commit()
// makes the new state durable and drops the record; any other way out (a
// failure, an early return) puts the old bytes back.
class RewriteJournal {
 public:
  RewriteJournal() = default;
  RewriteJournal(const RewriteJournal&) = delete;
  RewriteJournal& operator=(const RewriteJournal&) = delete;
  ~RewriteJournal() { rollBack(); }

  // Records the first `regionLength` bytes of `file` (named `path`, open for
  // writing and held under its exclusive lock until the journal is done),
  // sealed under `key`, the key its current header opens to, and makes the
  // record durable. A record of the whole file whose content blocks start at
  // `contentFrom` is sealed over their tags (SLJRNL03, above). ERR_FILE_IO,
  // with nothing changed, when no journal can be written or the bytes cannot
  // be read whole.
  int32_t begin(const char* path, const File& file, KeyHandle key, uint64_t regionLength,
                uint64_t contentFrom = ~uint64_t{0});

  // The recorded copy of the old file: its byte at offset x is at
  // copyOffset(x) in copy(), for x below the region length.
  const File& copy() const { return journal_; }
  static constexpr uint64_t copyOffset(uint64_t fileOffset) {
    return kJournalPrefixSize + fileOffset;
  }

  // Writes the file's new header, the change's last write, after recording
  // it durably in the journal. ERR_FILE_IO when either write fails.
  int32_t writeHeader(const FileHeader& header);

  // Makes the file's new state durable, then removes the journal. When the
  // flush fails, rolls back and returns ERR_FILE_IO.
  int32_t commit();

  // Puts the recorded bytes and the old size back, durably, and removes the
  // journal; when that fails, the journal stays for recovery. Does nothing
  // before begin() or after commit().
  void rollBack();

 private:
  const File* file_ = nullptr;
  File journal_;
  std::string path_;
  uint64_t regionLength_ = 0;
  uint64_t oldSize_ = 0;
};

// What recovery found beside a file.
struct Recovery {
  bool rolledBack = false;  // the file was put back from a journal
  // A journal of the file is still owed (its roll-back failed), or the
  // earlier build would apply a journal that this build may not (see above):
  // a change made now would be undone by it, so none may be made.
  bool blocked = false;
};

// Puts back the old state of `file` (named `path`, open for writing and held
// under its exclusive lock) when a change of it was interrupted and left a
// journal that provably belongs to it, and removes that journal; removes the
// side files that are provably the caller's own leftovers for it (see
// above). Every other file is left as it is. A file in no folder has no side
// files, so nothing is looked for (see File::hasNoName).
[[nodiscard]] Recovery recoverInterruptedRewrite(const char* path, const File& file);

// True when recoverInterruptedRewrite would change something: a side file
// that could be the file's own, examined without changing anything, so that
// it may run under a shared lock. Someone else's file, or one that is no
// journal, under a journal's name gives false.
bool recoveryNeeded(const char* path, const File& file);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_
