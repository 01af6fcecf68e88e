// SPDX-License-Identifier: Apache-2.0
#include "platform/file_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_lock_protocol.h"
#include "support/temp_dir.h"
#include "test_platform.h"

namespace seclabel::platform {
namespace {

using testing::readWholeFile;
using testing::TempDir;
using testing::writeWholeFile;

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
// closeFile.
struct FileCloser {
  void operator()(OpenFile* file) const { closeFile(file); }
};
using File = std::unique_ptr<OpenFile, FileCloser>;

// Takes ownership at once, so a failed ASSERT, which returns from the test early, still closes the
// file.
File open(const std::string& path, OpenMode mode) {
  return File(openFileByMode(path.c_str(), mode));
}

TEST(OpenFileByMode, ModesOnMissingAndExistingFiles) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  EXPECT_EQ(open(missing, OpenMode::ReadExisting), nullptr);
  EXPECT_EQ(open(missing, OpenMode::ReadWriteExisting), nullptr);

  const std::string existing = dir.file("existing");
  writeWholeFile(existing, {1, 2, 3, 4});
  {
    File read = open(existing, OpenMode::ReadExisting);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(fileSize64(read.get()), 4u);
    uint8_t byte = 7;
    EXPECT_EQ(writeAt(read.get(), &byte, 1, 0), 0u) << "a read-only open must not write";
  }
  {
    File readWrite = open(existing, OpenMode::ReadWriteExisting);
    ASSERT_NE(readWrite, nullptr);
    EXPECT_EQ(fileSize64(readWrite.get()), 4u) << "opening an existing file must not truncate";
  }
  {
    // The block above saw 4 bytes under this path, so a size of 0 here can only come from this
    // open.
    File created = open(existing, OpenMode::CreateReadWrite);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(fileSize64(created.get()), 0u) << "CreateReadWrite empties an existing file";
  }
  // Both other modes refused this path at the start of the test; CreateReadWrite is the one that
  // makes the file.
  File fresh = open(missing, OpenMode::CreateReadWrite);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(test_platform::hasDefaultAccess(missing))
      << "0666 less the umask; the normal attributes on Windows";
}

// Whatever the destination held, a file opened for creation starts empty and
// holds exactly what is then written to it.
TEST(CreateFileLike, StartsEmptyWhateverTheDestinationHeld) {
  TempDir dir;
  const std::string modelPath = dir.file("model");
  writeWholeFile(modelPath, {9, 9});
  File model = open(modelPath, OpenMode::ReadExisting);
  ASSERT_NE(model, nullptr);
  struct Case {
    const char* name;
    bool exists;
    std::vector<uint8_t> before;
  };
  const Case cases[] = {
      {"missing", false, {}},
      {"empty", true, {}},
      {"longer", true, std::vector<uint8_t>(5000, 0x5a)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    if (c.exists) writeWholeFile(path, c.before);
    {
      File created(createFileLike(path.c_str(), model.get()));
      ASSERT_NE(created, nullptr);
      EXPECT_EQ(fileSize64(created.get()), 0u);
      const uint8_t bytes[3] = {1, 2, 3};
      ASSERT_EQ(writeAt(created.get(), bytes, 3, 0), 3u);
    }
    EXPECT_EQ(readWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));
    {
      File again = open(path, OpenMode::CreateReadWrite);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(fileSize64(again.get()), 0u) << "CreateReadWrite empties what the first one wrote";
    }
    EXPECT_TRUE(readWholeFile(path).empty());
  }
}

TEST(OpenFileByMode, RefusesBadArguments) {
  TempDir dir;
  EXPECT_EQ(openFileByMode(nullptr, OpenMode::ReadExisting), nullptr);
  EXPECT_EQ(openFileByMode("", OpenMode::CreateReadWrite), nullptr);
  // The file exists, so the two null results below come from the mode values, not from a missing
  // path.
  writeWholeFile(dir.file("f"), {1});
  EXPECT_EQ(openFileByMode(dir.file("f").c_str(), static_cast<OpenMode>(3)), nullptr);
  EXPECT_EQ(openFileByMode(dir.file("f").c_str(), static_cast<OpenMode>(-1)), nullptr);
  EXPECT_EQ(openFileByMode(dir.path().c_str(), OpenMode::ReadExisting), nullptr)
      << "a folder is not a file";
}

TEST(ReadAt, EndOfFileRules) {
  TempDir dir;
  const std::string path = dir.file("data");
  writeWholeFile(path, {10, 11, 12, 13, 14});
  File file = open(path, OpenMode::ReadExisting);
  ASSERT_NE(file, nullptr);

  struct Row {
    uint64_t offset;
    uint32_t count;
    int64_t expected;
    const char* reason;
  };
  // The file holds 5 bytes. A read of 10 at offset 3 has 5 - 3 = 2 bytes left and returns 2; from
  // offset 5 onwards the result is 0, which is not an error.
  const Row rows[] = {
      {0, 5, 5, "whole file"},
      {2, 2, 2, "inside the file"},
      {3, 10, 2, "crossing the end gives the bytes up to the end"},
      {5, 1, 0, "at the end"},
      {1000, 4, 0, "beyond the end"},
      {0, 0, 0, "zero count"},
      {UINT64_MAX, 1, 0, "offset past what the system can address"},
  };
  for (const Row& row : rows) {
    uint8_t buffer[16] = {};
    EXPECT_EQ(readAt(file.get(), buffer, row.count, row.offset), row.expected) << row.reason;
    for (int64_t i = 0; i < row.expected; ++i) {
      // The byte at position p of the file is 10 + p, so a read at offset 2 must give 12 and 13.
      EXPECT_EQ(buffer[i], 10 + row.offset + i) << row.reason;
    }
  }
  uint8_t buffer[4];
  EXPECT_EQ(readAt(nullptr, buffer, 4, 0), kReadFailed) << "a failure is not the end of a file";
}

TEST(ReadWriteAt, OffsetsBeyondFourGiBOnASparseFile) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  File file = open(path, OpenMode::CreateReadWrite);
  ASSERT_NE(file, nullptr);
  // Offsets chosen so that a 32-bit truncation would land on the same low bytes.
  const uint64_t low = 1000;
  // This is 4294968296, and the next one is 21474837480; the low 32 bits of both are 1000.
  const uint64_t high = (uint64_t{1} << 32) + low;
  const uint64_t higher = (uint64_t{5} << 32) + low;
  const uint8_t a[] = {'a', 'a', 'a'}, b[] = {'b', 'b', 'b'}, c[] = {'c', 'c', 'c'};
  // All three writes come before the first read, so an offset cut to 32 bits would leave 'c' at
  // 1000 and fail the check for 'a'.
  ASSERT_EQ(writeAt(file.get(), a, 3, low), 3u);
  ASSERT_EQ(writeAt(file.get(), b, 3, high), 3u);
  ASSERT_EQ(writeAt(file.get(), c, 3, higher), 3u);
  EXPECT_EQ(fileSize64(file.get()), higher + 3);

  uint8_t got[3];
  ASSERT_EQ(readAt(file.get(), got, 3, low), 3u);
  EXPECT_EQ(std::memcmp(got, a, 3), 0);
  ASSERT_EQ(readAt(file.get(), got, 3, high), 3u);
  EXPECT_EQ(std::memcmp(got, b, 3), 0);
  ASSERT_EQ(readAt(file.get(), got, 3, higher), 3u);
  EXPECT_EQ(std::memcmp(got, c, 3), 0);
  // Covers the bytes from higher - 10 to higher - 8, which end before the last write begins.
  ASSERT_EQ(readAt(file.get(), got, 3, higher - 10), 3u);
  EXPECT_EQ(got[0], 0) << "the hole between writes reads as zeros";
}

TEST(WriteAt, WritesExactlyAtTheOffsetAndExtends) {
  TempDir dir;
  const std::string path = dir.file("w");
  writeWholeFile(path, {1, 2, 3, 4, 5, 6});
  {
    File file = open(path, OpenMode::ReadWriteExisting);
    ASSERT_NE(file, nullptr);
    const uint8_t patch[] = {9, 9};
    EXPECT_EQ(writeAt(file.get(), patch, 2, 2), 2u);
    // Starts two bytes past the end of the 6-byte file, so bytes 6 and 7 are filled with zeros and
    // the file grows to 10 bytes.
    EXPECT_EQ(writeAt(file.get(), patch, 2, 8), 2u);
    EXPECT_EQ(writeAt(nullptr, patch, 2, 0), 0u);
  }
  EXPECT_EQ(readWholeFile(path), (std::vector<uint8_t>{1, 2, 9, 9, 5, 6, 0, 0, 9, 9}));
}

TEST(TruncateAndFlush, ChangeTheSize) {
  TempDir dir;
  const std::string path = dir.file("t");
  writeWholeFile(path, std::vector<uint8_t>(100, 7));
  File file = open(path, OpenMode::ReadWriteExisting);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(truncateFile(file.get(), 40));
  EXPECT_TRUE(flushFile(file.get()));
  EXPECT_EQ(fileSize64(file.get()), 40u);
  EXPECT_FALSE(truncateFile(nullptr, 0));
  EXPECT_FALSE(flushFile(nullptr));
  EXPECT_EQ(fileSize64(nullptr), 0u);
}

TEST(FileIdentity, SameFileThroughAnotherPathOnly) {
  TempDir dir;
  writeWholeFile(dir.file("a"), {1});
  writeWholeFile(dir.file("b"), {1});
  std::error_code linked;
  // With an error_code, a failed link is reported by the ASSERT below instead of being thrown.
  std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"), linked);
  ASSERT_FALSE(linked) << linked.message();
  FileIdentity a, b, hard, dotted;
  ASSERT_TRUE(fileIdentity(dir.file("a").c_str(), a));
  ASSERT_TRUE(fileIdentity(dir.file("b").c_str(), b));
  ASSERT_TRUE(fileIdentity(dir.file("hard").c_str(), hard));
  const std::string dottedPath =
      dir.path() + test_platform::kSeparator + "." + test_platform::kSeparator + "a";
  ASSERT_TRUE(fileIdentity(dottedPath.c_str(), dotted));
  EXPECT_EQ(a, hard);
  EXPECT_EQ(a, dotted);
  EXPECT_FALSE(a == b) << "equal contents are not the same file";
  // These calls pass `a` as the output again, so they have to come after the comparisons that use
  // it.
  EXPECT_FALSE(fileIdentity(dir.file("missing").c_str(), a));
  EXPECT_FALSE(fileIdentity(nullptr, a));
}

// The lock protocol puts its bytes in the same places on every system, so
// that processes of two systems sharing a file exclude each other: a holder
// of the lock has the lock byte (and not the gate), and a locker must pass
// both.
TEST(FileLockProtocol, TheSameBytesOnEverySystem) {
  TempDir dir;
  writeWholeFile(dir.file("f"), {1, 2, 3});
  File holder = open(dir.file("f"), OpenMode::ReadWriteExisting);
  const File other = open(dir.file("f"), OpenMode::ReadWriteExisting);
  ASSERT_TRUE(holder && other);
  for (const LockKind held : {LockKind::Shared, LockKind::Exclusive}) {
    SCOPED_TRACE(held == LockKind::Shared ? "a reader's lock" : "a writer's lock");
    ASSERT_TRUE(lockFile(holder.get(), held, 0));
    EXPECT_EQ(tryLockRange(other.get(), kLockByteOffset, 1, LockKind::Exclusive), RangeLock::Busy);
    EXPECT_EQ(tryLockRange(other.get(), kLockByteOffset, 1, LockKind::Shared),
              held == LockKind::Shared ? RangeLock::Locked : RangeLock::Busy);
    unlockRange(other.get(), kLockByteOffset, 1);
    ASSERT_EQ(tryLockRange(other.get(), kGateByteOffset, 1, LockKind::Exclusive), RangeLock::Locked)
        << "the gate is free once the lock is held";
    unlockRange(other.get(), kGateByteOffset, 1);
    // Reopened, which releases the lock.
    holder.reset(openFileByMode(dir.file("f").c_str(), OpenMode::ReadWriteExisting));
  }
  // Someone holding either byte keeps a locker out.
  for (const uint64_t offset : {kGateByteOffset, kLockByteOffset}) {
    ASSERT_EQ(tryLockRange(other.get(), offset, 1, LockKind::Exclusive), RangeLock::Locked);
    EXPECT_FALSE(lockFile(holder.get(), LockKind::Shared, 0));
    EXPECT_FALSE(lockFile(holder.get(), LockKind::Exclusive, 0));
    unlockRange(other.get(), offset, 1);
    EXPECT_TRUE(lockFile(holder.get(), LockKind::Shared, 0));
    holder.reset(openFileByMode(dir.file("f").c_str(), OpenMode::ReadWriteExisting));
  }
}

}  // namespace
}  // namespace seclabel::platform
