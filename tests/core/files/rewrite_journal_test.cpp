// SPDX-License-Identifier: Apache-2.0
// Journals found beside a protected file, and files named like side files:
// which are applied, which removed, which left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "files/journal_fixture.h"
#include "test_platform.h"

namespace seclabel::testing {
namespace {

enum class Outcome { RolledBack, Removed, Left };

Bytes untouched;  // the file before the change whose journal a case plants

// Journals found beside a file: only one that provably belongs to it, written
// by the library for it, is ever applied, and only the caller's own that was
// never finished (the file untouched) is removed; every other one is left
// alone.
TEST_F(Journals, PlantedJournals) {
  const struct {
    const char* reason;
    std::function<Bytes(const Bytes& genuine)> plant;    // bytes to plant
    std::function<bool(const std::string& name)> after;  // false: cannot be arranged here
    Outcome outcome;
    bool oldState = false;  // the file is left in its state before the change
  } rows[] = {
      {"the caller's own journal of this file", [](const Bytes& genuine) { return genuine; },
       nullptr, Outcome::RolledBack},
      {"the same journal owned by another user", [](const Bytes& genuine) { return genuine; },
       test_platform::giveToAnotherUser, Outcome::Left},
      // Journals are published only once whole: a shorter one is no journal
      // of this build's, and is removed only when it is one that a build
      // writing journals in place left before touching the file.
      {"the caller's own journal cut short, of a file changed since",
       [](const Bytes& genuine) { return Bytes(genuine.begin(), genuine.end() - 300); }, nullptr,
       Outcome::Left},
      {"the caller's own journal whose writing never finished, the file untouched",
       [](const Bytes& genuine) { return Bytes(genuine.begin(), genuine.end() - 300); },
       [this](const std::string&) {
         writeWholeFile(file, untouched);
         return true;
       },
       Outcome::Removed, true},
      {"the caller's own journal whose writing never finished, cut inside its prefix",
       [](const Bytes& genuine) { return Bytes(genuine.begin(), genuine.begin() + 30); },
       [this](const std::string&) {
         writeWholeFile(file, untouched);
         return true;
       },
       Outcome::Left, true},
      {"the caller's own five bytes",
       [](const Bytes&) {
         return Bytes{'m', 'i', 'n', 'e', '\n'};
       },
       nullptr, Outcome::Left},
      {"another user's journal whose writing never finished",
       [](const Bytes& genuine) { return Bytes(genuine.begin(), genuine.end() - 300); },
       test_platform::giveToAnotherUser, Outcome::Left},
      {"a journal of another file",
       [this](const Bytes&) {
         Bytes label = exampleLabel();
         const std::string other = protect(content, label);
         return interruptedJournal(other, relabelFor(other, 300, 3));
       },
       nullptr, Outcome::Left},
      {"right magic, identity and size, sealed under another key of the same engine",
       [this](const Bytes& genuine) {
         Bytes forged = genuine;
         KeyHandle other = 0;
         EXPECT_TRUE(core.OpenOrCloseKey(3, &other, true));
         // The seal sits before the recorded new header.
         const size_t sealAt = forged.size() - kFileHeaderSize - files::kJournalSealSize;
         const Bytes digest = opensslSm3(forged.data(), sealAt);
         uint8_t block[256] = {};
         std::memcpy(block, digest.data(), 32);
         EXPECT_TRUE(core.CodeBlock(&other, block, forged.data() + sealAt, true));
         core.OpenOrCloseKey(0, &other, false);
         return forged;
       },
       nullptr, Outcome::Left},
      {"random bytes after the genuine prefix",
       [](const Bytes& genuine) {
         Bytes forged = randomBytes(genuine.size(), 32);
         std::memcpy(forged.data(), genuine.data(), files::kJournalPrefixSize);
         return forged;
       },
       nullptr, Outcome::Left},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    SetUp();
    untouched = readWholeFile(file);
    const Bytes genuine = interruptedJournal(file, newLabel);
    const Bytes planted = row.plant(genuine);
    const std::string name = journalBeside(file);
    writeWholeFile(name, planted);
    if (row.after && !row.after(name)) continue;

    // A query is enough to find it.
    int32_t level = -1;
    ASSERT_EQ(core.GetFileClassificationLevel(file.c_str(), &level), 0);
    EXPECT_TRUE(storedLabel(file) ==
                (row.outcome == Outcome::RolledBack || row.oldState ? oldLabel : newLabel));
    Bytes restored;
    EXPECT_EQ(restoresTo(file, restored), 0);
    EXPECT_TRUE(restored == content);
    EXPECT_EQ(std::filesystem::exists(name), row.outcome == Outcome::Left);
    if (row.outcome == Outcome::Left) {
      EXPECT_TRUE(readWholeFile(name) == planted) << "left exactly as it was";
    }
  }
}

// Readers decide under their shared lock whether a side file could be the
// file's own journal, and take the writer's lock only then: a file planted
// under a journal's name (by another user, or no journal at all) does not
// make every reader exclusive.
int exclusiveLocks = 0;
bool countingLock(files::FileHandle file, files::LockKind kind, uint32_t waitMilliseconds) {
  if (kind == files::LockKind::Exclusive) ++exclusiveLocks;
  return files::platformFileOps().lock(file, kind, waitMilliseconds);
}

TEST_F(Journals, OnlyAJournalThatCouldBeTheFilesMakesAReaderExclusive) {
  const struct {
    const char* reason;
    std::function<Bytes(const Bytes& genuine)> plant;
    std::function<bool(const std::string& name)> after;  // false: cannot be arranged here
    bool exclusive;
  } rows[] = {
      {"the caller's own journal of this file", [](const Bytes& genuine) { return genuine; },
       nullptr, true},
      {"the same journal owned by another user", [](const Bytes& genuine) { return genuine; },
       test_platform::giveToAnotherUser, false},
      {"another user's bytes", [](const Bytes&) { return randomBytes(4000, 40); },
       test_platform::giveToAnotherUser, false},
      {"the caller's own five bytes",
       [](const Bytes&) {
         return Bytes{'m', 'i', 'n', 'e', '\n'};
       },
       nullptr, false},
      {"the genuine prefix and random bytes",
       [](const Bytes& genuine) {
         Bytes forged = randomBytes(genuine.size(), 41);
         std::memcpy(forged.data(), genuine.data(), files::kJournalPrefixSize);
         return forged;
       },
       nullptr, false},
  };
  static const files::FileOps counting = [] {
    files::FileOps ops = files::platformFileOps();
    ops.lock = countingLock;
    return ops;
  }();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    SetUp();
    const std::string name = journalBeside(file);
    writeWholeFile(name, row.plant(interruptedJournal(file, newLabel)));
    if (row.after && !row.after(name)) continue;
    exclusiveLocks = 0;
    files::setFileOpsForTesting(&counting);
    const int32_t status = core.UnprotectFile(file.c_str(), nullptr);
    files::setFileOpsForTesting(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exclusiveLocks, row.exclusive ? 1 : 0);
    std::filesystem::remove(name);
  }
}

// Side files work at any path length the file itself opens at: a relabel
// of a file whose path is 250 or 400 characters long leaves no journal
// beside it, and a journal that an interrupted change left there is applied
// and removed.
TEST_F(Journals, SideFilesAtAnyPathLength) {
  for (const size_t length : {size_t{250}, size_t{400}}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    SetUp();
    std::string folder = test_platform::systemPath(dir.path());
    while (folder.size() + 2 * 101 < length) {
      folder += test_platform::kSeparator + std::string(100, 'd');
      std::filesystem::create_directories(test_platform::anyLengthPath(folder));
      ASSERT_TRUE(std::filesystem::is_directory(test_platform::anyLengthPath(folder)));
    }
    const std::string target =
        folder + test_platform::kSeparator + std::string(length - folder.size() - 1, 'f');
    ASSERT_EQ(target.size(), length);
    std::filesystem::copy_file(test_platform::systemPath(file),
                               test_platform::anyLengthPath(target));
    const std::string name = test_platform::anyLengthPath(journalBeside(target));

    EXPECT_EQ(relabel(target, newLabel), 0);
    EXPECT_TRUE(storedLabel(target) == newLabel);
    EXPECT_FALSE(std::filesystem::exists(name)) << "no journal left";

    const Bytes journal = interruptedJournal(target, oldLabel);
    EXPECT_FALSE(std::filesystem::exists(name));
    writeWholeFile(name, journal);
    EXPECT_TRUE(storedLabel(target) == newLabel) << "rolled back from the journal";
    EXPECT_FALSE(std::filesystem::exists(name)) << "and the journal removed";
  }
}

// A file that was written over by other means after its change was
// interrupted (say, copied back from a backup into the same inode) is not
// overwritten from the journal the change left.
TEST_F(Journals, AFileChangedSinceIsNotRolledBack) {
  Bytes otherLabel = relabelFor(file, 200, 3);
  const std::string backup = protect(randomBytes(7000, 36), otherLabel);
  const Bytes journal = interruptedJournal(file, newLabel);
  writeWholeFile(file, readWholeFile(backup));
  const std::string name = journalBeside(file);
  writeWholeFile(name, journal);
  EXPECT_TRUE(storedLabel(file) == otherLabel);
  EXPECT_TRUE(readWholeFile(file) == readWholeFile(backup));
  EXPECT_TRUE(readWholeFile(name) == journal) << "left as it was";
}

// Files named like side files beside a plain file or a protected file are
// never removed or written by queries.
TEST_F(Journals, QueriesLeaveOthersFilesAlone) {
  const std::string plain = path("doc.txt");
  writeWholeFile(plain, randomBytes(900, 33));
  for (const std::string& target : {plain, file}) {
    SCOPED_TRACE(target);
    const std::string names[] = {target + files::kJournalSuffix, target + ".seclabel-new"};
    for (const Bytes& mine : {randomBytes(700, 34), Bytes{'m', 'i', 'n', 'e', '\n'}}) {
      for (const std::string& name : names) writeWholeFile(name, mine);
      int32_t answer = 0, level = 0;
      core.IsProtectedFile(target.c_str(), &answer);
      core.GetFileClassificationLevel(target.c_str(), &level);
      core.ReadFileLabel(target.c_str(), nullptr, nullptr);
      core.UnprotectFile(target.c_str(), nullptr);
      uint32_t offset = 0, pad = 0;
      KeyHandle key = 0;
      core.OpenFileKey(target.c_str(), &offset, &key, &pad);
      core.OpenOrCloseKey(0, &key, false);
      int64_t size = 0;
      core.GetPlainSize(target.c_str(), 1000, &size);
      for (const std::string& name : names) {
        EXPECT_TRUE(readWholeFile(name) == mine) << name;
      }
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
