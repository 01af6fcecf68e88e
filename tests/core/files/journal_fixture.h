// SPDX-License-Identifier: Apache-2.0
// The fixture of the journal and side-file tests: a protected file, the
// labels to put on it, and the journal that a change of a file writes.
#ifndef SECLABEL_TESTS_CORE_FILES_JOURNAL_FIXTURE_H_
#define SECLABEL_TESTS_CORE_FILES_JOURNAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "files/file_io.h"
#include "files/locked_open.h"
#include "files/replace_label_fixture.h"
#include "files/rewrite_journal.h"
#include "platform/file_access.h"
#include "test_platform.h"

namespace seclabel::testing {

// The name a journal for `file` has beside it.
inline std::string journalBeside(const std::string& file) {
  std::string resolved;
  EXPECT_TRUE(platform::resolvePath(file.c_str(), resolved));
  return resolved + files::kJournalSuffix;
}

class Journals : public ReplaceLabel {
 protected:
  void SetUp() override {
    content = randomBytes(5000, 31);
    oldLabel = exampleLabel();
    file = protect(content, oldLabel);
    newLabel = relabelFor(file, 300, 3);
  }

  // The journal of a change of `target` to `label` as a process killed just
  // after writing the new header would have left it. The change itself then
  // completes and removes the journal.
  Bytes interruptedJournal(const std::string& target, const Bytes& label) {
    snapshotOf() = journalBeside(target);
    journalBytes().clear();
    files::setFileOpsForTesting(&snapshottingOps());
    EXPECT_EQ(relabel(target, label), 0);
    files::setFileOpsForTesting(nullptr);
    EXPECT_FALSE(journalBytes().empty()) << "a header was written under a journal";
    return journalBytes();
  }

  int32_t relabel(const std::string& target, Bytes label) {
    return core.ReplaceFileLabel(target.c_str(), label.data(), static_cast<int32_t>(label.size()));
  }

  Bytes content, oldLabel, newLabel;
  std::string file;

 private:
  static std::string& snapshotOf() {
    static std::string name;
    return name;
  }
  static Bytes& journalBytes() {
    static Bytes bytes;
    return bytes;
  }
  // Takes a copy of the journal right after a file's header (256 bytes at
  // offset 0) is written.
  static uint32_t snapshottingWrite(files::FileHandle handle, const void* buffer, uint32_t count,
                                    uint64_t offset) {
    const uint32_t written = files::platformFileOps().writeAt(handle, buffer, count, offset);
    if (offset == 0 && count == kFileHeaderSize) {
      journalBytes() = readWholeFile(test_platform::anyLengthPath(snapshotOf()));
    }
    return written;
  }
  static const files::FileOps& snapshottingOps() {
    static const files::FileOps ops = [] {
      files::FileOps o = files::platformFileOps();
      o.writeAt = snapshottingWrite;
      return o;
    }();
    return ops;
  }
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_FILES_JOURNAL_FIXTURE_H_
