// The journal that makes an in-place relabel safe against the process being
// killed part-way: before a file's header and label blocks are overwritten,
// the old ones are recorded durably beside the file; the journal is removed
// once the file is durably in its new state. Whoever next opens the file
// through this library finds a journal left by an interrupted relabel and
// writes the old header and label blocks back, so the file is always in its
// old or its new state.
//
// Journal file <path>.seclabel-journal:
//   "SLJRNL01" | volume u64 | file u64 | file size u64 | length u32 |
//   the first `length` bytes of the file | SM3 of everything before (32)
// It is held under an exclusive lock while its relabel runs, so that a
// concurrent reader never rolls back a relabel that is still going on.
#ifndef SECLABEL_CORE_FILES_RELABEL_JOURNAL_H_
#define SECLABEL_CORE_FILES_RELABEL_JOURNAL_H_

#include <cstdint>
#include <string>

#include "files/file_io.h"

namespace seclabel::files {

std::string journalPathFor(const char* path);

// The name of the new file that replaces `path` when a relabel rewrites it.
std::string replacementPathFor(const char* path);

// Creates `path` as a new file (owner access only) under an exclusive lock,
// held while the returned file is open. A leftover of a relabel that was
// killed (same name, not locked) is removed first. Not open on failure, or
// when a running relabel holds the name.
File createLockedFile(const std::string& path);

class RelabelJournal {
 public:
  RelabelJournal() = default;
  RelabelJournal(const RelabelJournal&) = delete;
  RelabelJournal& operator=(const RelabelJournal&) = delete;

  // Records the first `length` bytes of `file` (named `path`), which the
  // caller holds in `region`, and makes the record durable. ERR_FILE_IO when
  // the journal cannot be written (also when one exists already).
  int32_t begin(const char* path, const File& file, const uint8_t* region, uint32_t length);

  // The file is durably in its new state: removes the journal.
  void commit();

  // The change failed: puts `region` back into `file`, durably, and removes
  // the journal. When that fails too, the journal stays for recovery.
  void rollBack(const File& file, const uint8_t* region, uint32_t length);

 private:
  std::string path_;
  File journal_;
};

// Completes the roll-back of an interrupted relabel of `path`, if one is
// pending: a whole journal that belongs to this file and is not locked by a
// running relabel is written back and removed; an incomplete or foreign one
// is removed, and so is the unfinished new file of a rewrite that was killed.
// Does nothing when there is neither.
void recoverInterruptedRelabel(const char* path);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_RELABEL_JOURNAL_H_
