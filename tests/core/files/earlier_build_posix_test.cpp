// SPDX-License-Identifier: Apache-2.0
// Files left by the earlier build of the library (the one that wrote
// journals of the form SLJRNL01): its relabel in place and its relabel by a
// new file, played from a table of the writes it made, stopped (killed) at
// each; and the side files it may have left, each with what today's build
// must do with it. Only a leftover that is provably the caller's own for the
// file is applied or removed; a journal that build would apply and this one
// may not stops every change of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/journal_fixture.h"
#include "test_platform.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

// The earlier build's journal: "SLJRNL01" | device u64 | inode u64 | file size
// u64 | length u32 | the first `length` bytes | SM3 of all before.
Bytes earlierJournal(const std::string& file, const Bytes& before, uint32_t length) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  Bytes record = {'S', 'L', 'J', 'R', 'N', 'L', '0', '1'};
  const auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) record.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(st.st_dev, 8);
  put(st.st_ino, 8);
  put(before.size(), 8);
  put(length, 4);
  record.insert(record.end(), before.begin(), before.begin() + length);
  const Bytes digest = opensslSm3(record);
  record.insert(record.end(), digest.begin(), digest.end());
  return record;
}

// Writes `bytes` at `offset` of the existing `file`.
void writeAt(const std::string& file, uint64_t offset, const uint8_t* bytes, size_t count) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes, count, static_cast<off_t>(offset)), static_cast<ssize_t>(count));
  ::close(fd);
}

class EarlierBuild : public Journals {
 protected:
  // One step of the earlier writer: a write of `to`'s bytes [from, until)
  // into `file`, or any other change (a creation, rename, removal).
  struct Step {
    std::string what;
    std::function<void(bool half)> run;  // half: a write cut in its middle
    bool isWrite = false;
  };

  // The file as a relabel of it to `label` leaves it (made by today's build
  // on a copy: the same key, the same label blocks and header a relabel in
  // place writes).
  Bytes relabelled(const Bytes& label) {
    const std::string copy = path("copy");
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(relabel(copy, label), 0);
    return readWholeFile(copy);
  }

  // A label of as many blocks as the file's: its relabel is one in place.
  Bytes sameSizeLabel() { return relabelFor(file, static_cast<uint32_t>(oldLabel.size()), 3); }

  std::string journalName() const { return file + files::kJournalSuffix; }
  std::string pendingName() const { return journalName() + ".new"; }
  std::string replacementName() const { return file + ".seclabel-new"; }

  // The writes of the earlier build's relabel in place from `before` to
  // `after` (label area of `length` bytes): the journal written as
  // <journal>.new and renamed into place, the label blocks, the header, the
  // journal removed.
  std::vector<Step> inPlaceSteps(const Bytes& before, const Bytes& after, uint32_t length) {
    const Bytes record = earlierJournal(file, before, length);
    return {
        {"creation of the pending journal", [this](bool) { writeWholeFile(pendingName(), {}); }},
        {"write of the journal",
         [this, record](bool half) {
           writeAt(pendingName(), 0, record.data(), half ? record.size() / 2 : record.size());
         },
         true},
        {"rename of the journal into place",
         [this](bool) { std::filesystem::rename(pendingName(), journalName()); }},
        {"write of the label blocks",
         [this, after, length](bool half) {
           const size_t count = length - kFileHeaderSize;
           writeAt(file, kFileHeaderSize, after.data() + kFileHeaderSize, half ? count / 2 : count);
         },
         true},
        {"write of the header",
         [this, after](bool half) {
           writeAt(file, 0, after.data(), half ? kFileHeaderSize / 2 : kFileHeaderSize);
         },
         true},
        {"removal of the journal", [this](bool) { std::filesystem::remove(journalName()); }},
    };
  }

  // The writes of the earlier build's relabel through a new file: content,
  // label blocks, header, each into <file>.seclabel-new, which is then
  // renamed over the file.
  std::vector<Step> replacementSteps(const Bytes& after, uint64_t contentStart) {
    return {
        {"creation of the new file", [this](bool) { writeWholeFile(replacementName(), {}); }},
        {"write of the content",
         [this, after, contentStart](bool half) {
           const size_t count = after.size() - contentStart;
           writeAt(replacementName(), contentStart, after.data() + contentStart,
                   half ? count / 2 : count);
         },
         true},
        {"write of the label blocks",
         [this, after, contentStart](bool half) {
           const size_t count = contentStart - kFileHeaderSize;
           writeAt(replacementName(), kFileHeaderSize, after.data() + kFileHeaderSize,
                   half ? count / 2 : count);
         },
         true},
        {"write of the header",
         [this, after](bool half) {
           writeAt(replacementName(), 0, after.data(),
                   half ? kFileHeaderSize / 2 : kFileHeaderSize);
         },
         true},
        {"rename over the file",
         [this](bool) { std::filesystem::rename(replacementName(), file); }},
    };
  }

  // Plays `steps` to the kill at step `at` (before it, or in the middle of a
  // write), then has a reader open the file and checks that it is back: its
  // old or its new label, its content whole, nothing left beside it.
  void killEverywhere(const std::vector<Step>& steps, const Bytes& before, const Bytes& newLabel) {
    for (size_t at = 0; at <= steps.size(); ++at) {
      for (const bool half : {false, true}) {
        if (half && (at == steps.size() || !steps[at].isWrite)) continue;
        SCOPED_TRACE("killed " + std::string(half ? "in the middle of " : "before ") +
                     (at < steps.size() ? steps[at].what : "the end"));
        writeWholeFile(file, before);
        for (size_t i = 0; i < at; ++i) steps[i].run(false);
        if (half) steps[at].run(true);

        // A query alone puts it back.
        EXPECT_EQ(core.UnprotectFile(file.c_str(), nullptr), 0);
        const Bytes label = storedLabel(file);
        EXPECT_TRUE(label == oldLabel || label == newLabel) << "the old label or the new one";
        Bytes restored;
        EXPECT_EQ(restoresTo(file, restored), 0);
        EXPECT_TRUE(restored == content);
        for (const std::string& name : {journalName(), pendingName(), replacementName()}) {
          EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name))) << name;
          std::filesystem::remove(name);
        }
      }
    }
  }
};

TEST_F(EarlierBuild, RelabelInPlaceKilledAtEachWrite) {
  const Bytes before = readWholeFile(file);
  const Bytes sameSize = sameSizeLabel();
  const Bytes after = relabelled(sameSize);
  ASSERT_EQ(after.size(), before.size()) << "a relabel in place";
  const uint32_t length = static_cast<uint32_t>(files::contentOffset(info(file).labelBlockCount));
  killEverywhere(inPlaceSteps(before, after, length), before, sameSize);
}

TEST_F(EarlierBuild, RelabelThroughANewFileKilledAtEachWrite) {
  const Bytes before = readWholeFile(file);
  Bytes longer = relabelFor(file, 1500, 3);
  const Bytes after = relabelled(longer);
  const std::string copy = path("copy");
  const uint64_t contentStart = files::contentOffset(info(copy).labelBlockCount);
  ASSERT_GT(contentStart, files::contentOffset(info(file).labelBlockCount));
  killEverywhere(replacementSteps(after, contentStart), before, longer);
}

// Side files of the earlier build, one at a time, and what today's build
// does with them when it next opens the file.
TEST_F(EarlierBuild, LeftoversAndWhatBecomesOfThem) {
  enum class Outcome {
    RolledBack,  // the file put back from it, and it is gone
    Removed,     // gone, the file as it was
    Left,        // left exactly as it was, the file too
    Blocks,      // left, the file too, and a change of the file is refused
  };
  const Bytes before = readWholeFile(file);
  const Bytes after = relabelled(sameSizeLabel());
  ASSERT_EQ(after.size(), before.size()) << "a relabel in place";
  const uint32_t length = static_cast<uint32_t>(files::contentOffset(info(file).labelBlockCount));
  const Bytes genuine = earlierJournal(file, before, length);
  Bytes longer = relabelFor(file, 1500, 3);
  const Bytes replacement = relabelled(longer);
  const auto flockHeld = std::make_shared<int>(-1);
  const auto holdFlock = [flockHeld](const std::string& name) {
    *flockHeld = ::open(name.c_str(), O_RDONLY);
    return *flockHeld >= 0 && ::flock(*flockHeld, LOCK_EX) == 0;
  };
  const struct {
    const char* reason;
    std::string name;                                    // where it is planted
    Bytes bytes;                                         // what is planted
    Bytes fileState;                                     // the file meanwhile
    std::function<bool(const std::string& name)> after;  // false: cannot be arranged here
    Outcome outcome;
  } rows[] = {
      {"its journal, killed before the header write", journalName(), genuine,
       [&] {
         Bytes state = after;
         std::memcpy(state.data(), before.data(), kFileHeaderSize);
         return state;
       }(),
       nullptr, Outcome::RolledBack},
      {"its journal, killed after the header write", journalName(), genuine, after, nullptr,
       Outcome::Removed},
      {"its journal, the file untouched", journalName(), genuine, before, nullptr,
       Outcome::RolledBack},
      {"its journal, owned by another user", journalName(), genuine, before,
       test_platform::giveToAnotherUser, Outcome::Left},
      {"its journal, reached through a symbolic link", journalName(), genuine, before,
       [this](const std::string& name) {
         std::filesystem::rename(name, path("elsewhere"));
         std::filesystem::create_symlink(path("elsewhere"), name);
         return true;
       },
       Outcome::Left},
      {"its journal, still held by a running relabel", journalName(), genuine, before, holdFlock,
       Outcome::Blocks},
      {"its journal with the digest wrong", journalName(),
       [&] {
         Bytes bad = genuine;
         bad.back() ^= 1;
         return bad;
       }(),
       before, nullptr, Outcome::Left},
      {"its journal recording another size", journalName(),
       [&] {
         Bytes other = before;
         other.push_back(0);
         return earlierJournal(file, other, length);
       }(),
       before, nullptr, Outcome::Left},
      {"its journal with a recorded header that is not authentic", journalName(),
       [&] {
         Bytes forged = before;
         forged[100] ^= 1;
         return earlierJournal(file, forged, length);
       }(),
       before, nullptr, Outcome::Blocks},
      {"its journal recording a region that is not the label area", journalName(),
       earlierJournal(file, before, length - 264), before, nullptr, Outcome::Blocks},
      {"its pending journal, empty", pendingName(), {}, before, nullptr, Outcome::Removed},
      {"its pending journal, half written", pendingName(),
       Bytes(genuine.begin(), genuine.begin() + genuine.size() / 2), before, nullptr,
       Outcome::Removed},
      {"a pending journal of another file", pendingName(),
       [&] {
         Bytes other = genuine;
         other[16] ^= 1;  // the inode
         return other;
       }(),
       before, nullptr, Outcome::Left},
      {"its new file, empty", replacementName(), {}, before, nullptr, Outcome::Removed},
      {"its new file, the header not yet written", replacementName(),
       [&] {
         Bytes unfinished = replacement;
         std::memset(unfinished.data(), 0, kFileHeaderSize);
         return unfinished;
       }(),
       before, nullptr, Outcome::Removed},
      {"its new file, finished but not renamed", replacementName(), replacement, before, nullptr,
       Outcome::Removed},
      {"the caller's own file of that name", replacementName(), Bytes{'m', 'i', 'n', 'e', '\n'},
       before, nullptr, Outcome::Left},
      {"its new file, owned by another user", replacementName(), replacement, before,
       test_platform::giveToAnotherUser, Outcome::Left},
      {"its new file, still held by a running relabel", replacementName(), replacement, before,
       holdFlock, Outcome::Left},
      {"a symbolic link to another file", replacementName(), replacement, before,
       [this](const std::string& name) {
         std::filesystem::rename(name, path("elsewhere"));
         std::filesystem::create_symlink(path("elsewhere"), name);
         return true;
       },
       Outcome::Left},
      {"a hard link to the file itself",
       replacementName(),
       {},
       before,
       [this](const std::string& name) {
         std::filesystem::remove(name);
         std::filesystem::create_hard_link(file, name);
         return true;
       },
       Outcome::Left},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    writeWholeFile(file, row.fileState);
    writeWholeFile(row.name, row.bytes);
    if (row.after && !row.after(row.name)) {
      std::filesystem::remove(row.name);
      continue;
    }
    const auto planted = readWholeFile(row.name);  // through a link: what it reaches

    EXPECT_EQ(core.UnprotectFile(file.c_str(), nullptr), 0);
    const Bytes expectedFile = row.outcome == Outcome::RolledBack ? before : row.fileState;
    EXPECT_TRUE(readWholeFile(file) == expectedFile) << "the file";
    const bool gone = !std::filesystem::exists(std::filesystem::symlink_status(row.name));
    EXPECT_EQ(gone, row.outcome == Outcome::RolledBack || row.outcome == Outcome::Removed);
    if (!gone) {
      EXPECT_TRUE(readWholeFile(row.name) == planted) << "left as it was";
    }

    // A change beside a journal the earlier build would apply is refused.
    Bytes label = relabelFor(file, 320, 3);
    const int32_t status = relabel(file, label);
    if (row.outcome == Outcome::Blocks) {
      EXPECT_STATUS(status, ERR_FILE_IO);
      EXPECT_TRUE(readWholeFile(file) == expectedFile) << "unchanged";
      EXPECT_TRUE(readWholeFile(row.name) == planted) << "left as it was";
    } else {
      EXPECT_STATUS(status, 0);
    }
    if (*flockHeld >= 0) ::close(std::exchange(*flockHeld, -1));
    std::filesystem::remove(row.name);
    std::filesystem::remove(path("elsewhere"));
  }
}

}  // namespace
}  // namespace seclabel::testing
