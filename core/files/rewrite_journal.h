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
// followed, once the change is about to write the file's new header, by that
// header (256 bytes).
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
#ifndef SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_
#define SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_

#include <cstdint>
#include <string>

#include "files/container_format.h"
#include "files/file_io.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

constexpr char kJournalMagic[8] = {'S', 'L', 'J', 'R', 'N', 'L', '0', '2'};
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
  // record durable. ERR_FILE_IO, with nothing changed, when no journal can
  // be written or the bytes cannot be read whole.
  int32_t begin(const char* path, const File& file, KeyHandle key, uint64_t regionLength);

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

// Puts back the old state of `file` (named `path`, open for writing and held
// under its exclusive lock) when a change of it was interrupted and left a
// journal that provably belongs to it, and removes that journal. A journal
// whose writing never finished (the file was not touched yet) is removed when
// it is the caller's own. Every other file is left as it is. True when the
// file was rolled back.
bool recoverInterruptedRewrite(const char* path, const File& file);

// True when a journal for `file` (named `path`) may be waiting for recovery:
// a file exists under one of its names. Cheap, changes nothing.
bool rewritePending(const char* path, const File& file);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_REWRITE_JOURNAL_H_
