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

// Journals found beside a file: only one that provably belongs to it, written
// by the library for it, is ever applied, and only the caller's own that was
// never finished is removed; every other one is left alone.
TEST_F(Journals, PlantedJournals) {
  const struct {
    const char* reason;
    std::function<Bytes(const Bytes& genuine)> plant;    // bytes to plant
    std::function<bool(const std::string& name)> after;  // false: cannot be arranged here
    Outcome outcome;
  } rows[] = {
      {"the caller's own journal of this file", [](const Bytes& genuine) { return genuine; },
       nullptr, Outcome::RolledBack},
      {"the same journal owned by another user", [](const Bytes& genuine) { return genuine; },
       test_platform::giveToAnotherUser, Outcome::Left},
      {"the caller's own journal whose writing never finished",
       [](const Bytes& genuine) { return Bytes(genuine.begin(), genuine.end() - 300); }, nullptr,
       Outcome::Removed},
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
    const Bytes genuine = interruptedJournal(file, newLabel);
    const Bytes planted = row.plant(genuine);
    const std::string name = journalBeside(file);
    writeWholeFile(name, planted);
    if (row.after && !row.after(name)) continue;

    // A query is enough to find it.
    int32_t level = -1;
    ASSERT_EQ(core.GetFileClassificationLevel(file.c_str(), &level), 0);
    EXPECT_TRUE(storedLabel(file) == (row.outcome == Outcome::RolledBack ? oldLabel : newLabel));
    Bytes restored;
    EXPECT_EQ(restoresTo(file, restored), 0);
    EXPECT_TRUE(restored == content);
    EXPECT_EQ(std::filesystem::exists(name), row.outcome == Outcome::Left);
    if (row.outcome == Outcome::Left) {
      EXPECT_TRUE(readWholeFile(name) == planted) << "left exactly as it was";
    }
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
    for (const std::string& name : names) writeWholeFile(name, randomBytes(700, 34));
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
      EXPECT_TRUE(readWholeFile(name) == randomBytes(700, 34)) << name;
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
