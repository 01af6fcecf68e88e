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

  // The journal that a change of all of `target` writes, as its bytes, taken
  // before the change commits (the file is left as it was).
  Bytes genuineJournal(const std::string& target) {
    files::File f;
    EXPECT_EQ(files::openForChange(target.c_str(), f), 0);
    FileHeader header{};
    EXPECT_EQ(f.readAt(header.bytes, kFileHeaderSize, 0), kFileHeaderSize);
    KeyHandle key = 0;
    HeaderInfo info{};
    EXPECT_TRUE(core.OpenHeaderKey(&header, &key, &info));
    Bytes bytes;
    {
      files::RewriteJournal journal;
      EXPECT_EQ(journal.begin(target.c_str(), f, key, f.size()), 0);
      bytes = readWholeFile(journalBeside(target));
      EXPECT_EQ(journal.commit(), 0);
    }
    core.OpenOrCloseKey(0, &key, false);
    return bytes;
  }

  int32_t relabel(const std::string& target, Bytes label) {
    return core.ReplaceFileLabel(target.c_str(), label.data(), static_cast<int32_t>(label.size()));
  }

  Bytes content, oldLabel, newLabel;
  std::string file;
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_FILES_JOURNAL_FIXTURE_H_
