// SPDX-License-Identifier: Apache-2.0
// Inspection, key and block operations on protected files and headers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

// Pins down what the core reports about protected files and raw headers, and what its key, block,
// reseal and pad-count calls do to them. Tests build a file with protect, then either read its
// bytes or header directly or change it and restore it to compare status and content. The expected
// offsets and sizes follow from one layout: a 256-byte header, then label blocks, then content
// blocks, each block 264 bytes on disk for 256 plain bytes. Keys opened and buffers handed out by
// the core belong to the test, which closes or frees them.
class Inspection : public CoreTest {
 protected:
  struct Restored {
    int32_t status;
    Bytes content;
  };
  FileHeader headerOf(const std::string& file) {
    const Bytes bytes = readWholeFile(file);
    FileHeader header{};
    // A file shorter than 256 bytes leaves the rest of the header zero, as nothing is read past
    // the end of bytes.
    std::memcpy(header.bytes, bytes.data(), std::min<size_t>(bytes.size(), 256));
    return header;
  }
  Restored restoreAndRead(const std::string& file) {
    // A new name per call keeps an earlier output from being read as the result of a later
    // restore.
    const std::string out = path("out" + std::to_string(++counter));
    const int32_t status = core.UnprotectFile(file.c_str(), out.c_str());
    // The content is returned even when the status is an error, because a content mismatch still
    // leaves the restored bytes in the output.
    return {status, readWholeFile(out)};
  }
};

TEST_F(Inspection, IsProtectedFileAndHeader) {
  Bytes label = exampleLabel();
  const std::string protectedPath = protect(randomBytes(10, 1), label);
  writeWholeFile(path("short"), Bytes(100, 1));
  writeWholeFile(path("plain"), Bytes(5000, 1));
  // 256 + 264 * 2 = 784 bytes. The nonzero byte at 300 falls in the first block, which runs from
  // 256 to 519, so the block area is not blank although the header is.
  Bytes unfinished(256 + 264 * 2, 0);  // zero header, then a written block
  unfinished[300] = 1;
  writeWholeFile(path("unfinished"), unfinished);
  Bytes shortUnfinished(700, 0);
  shortUnfinished[300] = 1;
  writeWholeFile(path("shortUnfinished"), shortUnfinished);

  int32_t answer = -5;
  EXPECT_EQ(core.IsProtectedFile(protectedPath.c_str(), &answer), 0);
  // The exact value is left open: it must be nonzero, and the header check must give the same one
  // as the file check.
  const int32_t protectedAnswer = answer;
  EXPECT_NE(protectedAnswer, 0);
  FileHeader header = headerOf(protectedPath);
  int32_t headerAnswer = -5;
  EXPECT_EQ(core.IsProtectedHeader(&header, &headerAnswer), 0);
  EXPECT_EQ(headerAnswer, protectedAnswer);

  struct Row {
    std::string file;
    int32_t status, answer;
    const char* reason;
  };
  const Row rows[] = {
      {path("short"), 0, 0, "100 bytes: plain, no failure"},
      {path("plain"), 0, 0, "a plain file"},
      {path("unfinished"), 0, 1, "zero header followed by a block: unfinished"},
      {path("shortUnfinished"), 0, 0, "unrecognised and shorter than 792 bytes"},
      {path("missing"), ERR_FILE_IO, 0, "missing file"},
  };
  for (const Row& row : rows) {
    // Reset to a value no row expects, so a call that leaves the answer unset cannot pass on the
    // previous row's result.
    answer = -5;
    EXPECT_STATUS(core.IsProtectedFile(row.file.c_str(), &answer), row.status) << row.reason;
    EXPECT_EQ(answer, row.answer) << row.reason;
  }
  answer = -5;
  EXPECT_STATUS(core.IsProtectedFile(nullptr, &answer), ERR_INVALID_ARG);
  EXPECT_EQ(answer, 0) << "the answer is set to 0 first";
  EXPECT_STATUS(core.IsProtectedHeader(nullptr, &answer), ERR_INVALID_ARG);
  EXPECT_STATUS(core.IsProtectedHeader(&header, nullptr), ERR_INVALID_ARG);
}

TEST_F(Inspection, ClassificationLevelFromTheHeader) {
  LabelSpec shape;
  shape.classificationLevel = 3;
  Bytes label = buildLabel(shape);
  const std::string protectedPath = protect({1, 2}, label);
  int32_t level = 99;
  EXPECT_EQ(core.GetFileClassificationLevel(protectedPath.c_str(), &level), 0);
  EXPECT_EQ(level, 3);

  // 300 bytes are enough for a whole header, so the refusal comes from the header's content and
  // not from a short read; the 10-byte file below covers the short read.
  writeWholeFile(path("plain"), Bytes(300, 0x55));
  level = 99;
  const int32_t status = core.GetFileClassificationLevel(path("plain").c_str(), &level);
  // The status is a negative int32_t when its top bit is set, so it is compared as unsigned.
  EXPECT_GE(static_cast<uint32_t>(status), 0x80020000u) << "the engine's refusal, passed on";
  EXPECT_EQ(level, -1);
  writeWholeFile(path("tiny"), Bytes(10, 0));
  EXPECT_STATUS(core.GetFileClassificationLevel(path("tiny").c_str(), &level), ERR_FILE_IO);
  EXPECT_STATUS(core.GetFileClassificationLevel(nullptr, &level), ERR_INVALID_ARG);
  EXPECT_EQ(level, -1);
}

TEST_F(Inspection, OpenFileKeyAndPadCountOnAThreeBlockLabel) {
  // 600 label bytes need three blocks, so content starts at 256 + 3 * 264 = 1048. The 1000 content
  // bytes need four blocks, or 1024 plain bytes, which leaves 24 of padding.
  Bytes label = labelOfLength(600);
  const Bytes content = randomBytes(1000, 9);
  const std::string file = protect(content, label);

  uint32_t offset = 0, padCount = 0;
  KeyHandle key = 0;
  ASSERT_TRUE(core.OpenFileKey(file.c_str(), &offset, &key, &padCount));
  EXPECT_EQ(offset, 1048u);
  EXPECT_EQ(padCount, 24u);
  // The key stays open for the caller: it decodes the first content block.
  const Bytes bytes = readWholeFile(file);
  uint8_t plain[256];
  EXPECT_TRUE(core.CodeBlock(&key, bytes.data() + 1048, plain, false));
  EXPECT_EQ(Bytes(plain, plain + 256), Bytes(content.begin(), content.begin() + 256));
  // Closing also sets the handle to 0, so a later close of the same variable is harmless.
  EXPECT_TRUE(core.OpenOrCloseKey(0, &key, false));
  EXPECT_EQ(key, 0u);

  // With a count of 0 nothing is cut from the last block, so 1024 bytes come out. The stored
  // digest covers only the 1000 real ones, hence the mismatch.
  ASSERT_TRUE(core.SetPadCount(file.c_str(), 0));
  Restored padded = restoreAndRead(file);
  EXPECT_STATUS(padded.status, STATUS_CONTENT_MISMATCH);
  ASSERT_EQ(padded.content.size(), 1024u) << "the padding of the last block is restored too";
  EXPECT_EQ(Bytes(padded.content.begin(), padded.content.begin() + 1000), content);
  // The last block holds 1000 - 768 = 232 content bytes, and its final byte records that number.
  EXPECT_EQ(padded.content[1023], 1000 % 256) << "the count byte";

  // Putting the old count back restores cleanly, which shows that the mismatch came from the count
  // alone.
  ASSERT_TRUE(core.SetPadCount(file.c_str(), 24));
  Restored back = restoreAndRead(file);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.content, content);
}

TEST_F(Inspection, MissingFilesGiveFalse) {
  const std::string missing = path("missing");
  uint32_t offset = 0, pad = 0;
  KeyHandle key = 0;
  int64_t size = 0;
  EXPECT_FALSE(core.OpenFileKey(missing.c_str(), &offset, &key, &pad));
  EXPECT_FALSE(core.ResealFile(missing.c_str()));
  EXPECT_FALSE(core.SetPadCount(missing.c_str(), 0));
  EXPECT_FALSE(core.GetPlainSize(missing.c_str(), 1000, &size));
  EXPECT_FALSE(core.OpenFileKey(nullptr, &offset, &key, &pad));
}

TEST_F(Inspection, ResealAfterACodeBlockChange) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(1000, 11);
  const std::string file = protect(content, label);
  ASSERT_TRUE(core.ResealFile(file.c_str())) << "an untouched file reseals";
  EXPECT_EQ(restoreAndRead(file).status, 0);

  // Replace content block 1 with the encoding of other data under the file's key.
  uint32_t offset = 0, pad = 0;
  KeyHandle key = 0;
  ASSERT_TRUE(core.OpenFileKey(file.c_str(), &offset, &key, &pad));
  const Bytes other = randomBytes(256, 12);
  uint8_t encoded[264];
  ASSERT_TRUE(core.CodeBlock(&key, other.data(), encoded, true));
  core.OpenOrCloseKey(0, &key, false);
  Bytes bytes = readWholeFile(file);
  // offset is where content block 0 starts, so one block further on is block 1, which holds plain
  // bytes 256 to 511. Replacing it under the same key keeps it decodable but leaves the content
  // digest stale.
  std::memcpy(bytes.data() + offset + 264, encoded, 264);
  writeWholeFile(file, bytes);

  Bytes changed = content;
  std::copy(other.begin(), other.end(), changed.begin() + 256);
  Restored before = restoreAndRead(file);
  // A stale digest is reported only through the status; the changed content is still restored in
  // full.
  EXPECT_STATUS(before.status, STATUS_CONTENT_MISMATCH);
  EXPECT_EQ(before.content, changed);
  ASSERT_TRUE(core.ResealFile(file.c_str()));
  Restored after = restoreAndRead(file);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.content, changed);
}

// A file cut short: ResealFile and SetPadCount agree with a restore. Cut
// inside its first content block (content bytes, but not one whole block),
// restoring fails with ERR_FILE_IO, so both refuse it and change nothing;
// cut anywhere else, a reseal makes it verify.
TEST_F(Inspection, ResealAndSetPadCountOfACutFileAgreeWithARestore) {
  Bytes label = exampleLabel();
  const std::string original = protect(randomBytes(300, 14), label);
  const Bytes intact = readWholeFile(original);
  ASSERT_EQ(intact.size(), 1048u) << "a header, one label block, two content blocks";
  const struct {
    size_t cut;
    bool changes;  // whether ResealFile and SetPadCount accept the file
  } rows[] = {{520, true}, {521, false}, {650, false}, {783, false}, {784, true}, {900, true}};
  const std::string file = path("cut");
  for (const auto& row : rows) {
    SCOPED_TRACE("cut to " + std::to_string(row.cut) + " bytes");
    const Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(row.cut));
    writeWholeFile(file, cut);
    EXPECT_EQ(core.SetPadCount(file.c_str(), 44), row.changes);
    if (!row.changes) {
      EXPECT_TRUE(readWholeFile(file) == cut) << "unchanged";
      EXPECT_STATUS(core.UnprotectFile(file.c_str(), nullptr), ERR_FILE_IO);
    }
    writeWholeFile(file, cut);
    EXPECT_EQ(core.ResealFile(file.c_str()), row.changes);
    if (row.changes) {
      EXPECT_EQ(core.UnprotectFile(file.c_str(), nullptr), 0) << "a resealed file verifies";
    } else {
      EXPECT_TRUE(readWholeFile(file) == cut) << "unchanged";
      EXPECT_STATUS(core.UnprotectFile(file.c_str(), nullptr), ERR_FILE_IO);
    }
  }
}

TEST_F(Inspection, ResealOfEmptyContentStoresTheEmptyDigest) {
  Bytes label = exampleLabel();
  const std::string file = protect({}, label);
  ASSERT_TRUE(core.ResealFile(file.c_str()));
  uint8_t* stored = nullptr;
  ASSERT_EQ(core.ReadFileLabel(file.c_str(), &stored, nullptr), 0);
  // Counting back from the end of the 106-byte label gives bytes 49 to 80, the 32 bytes of the
  // content digest.
  const Bytes digest(stored + 106 - 20 - 3 - 2 - 32, stored + 106 - 20 - 3 - 2);
  EXPECT_EQ(digest, opensslSm3(Bytes{}));
  core.FreeBuffer(stored);
}

TEST_F(Inspection, ResealKeepsEveryLabelBlockOfALabelShorterThanItsBlocks) {
  // The caller passed 600 bytes of which the DER label is the first 106:
  // three label blocks, but the label itself needs one.
  Bytes label = exampleLabel();
  label.resize(600, 0xAB);
  const Bytes content = randomBytes(300, 13);
  const std::string file = protect(content, label);
  ASSERT_TRUE(core.ResealFile(file.c_str()));
  // Three label blocks and two content blocks for 300 bytes: resealing must not shrink the label
  // area to the one block that the 106-byte label needs.
  EXPECT_EQ(std::filesystem::file_size(file), 256u + 264 * 5);
  Restored restored = restoreAndRead(file);
  EXPECT_EQ(restored.status, 0) << "the label digest still covers all three blocks";
  EXPECT_EQ(restored.content, content);
}

TEST_F(Inspection, InspectHeaderOffsetsAndLevelCodes) {
  struct Row {
    uint8_t level;
    uint32_t expectedCode;
  };
  // Five level bytes have a code of their own. For the others, 3 and 0xFF, the call still succeeds
  // but leaves code at the 77 it was set to.
  const Row rows[] = {{0x00, 0}, {0x40, 1}, {0x80, 2}, {0xC0, 3}, {0xE0, 4}, {3, 77}, {0xFF, 77}};
  for (const Row& row : rows) {
    LabelSpec shape;
    shape.classificationLevel = row.level;
    Bytes label = buildLabel(shape);
    const FileHeader header = headerOf(protect({1}, label));
    uint32_t offset = 0, code = 77;
    EXPECT_TRUE(core.InspectHeader(&header, &offset, &code));
    EXPECT_EQ(offset, 520u);
    EXPECT_EQ(code, row.expectedCode) << "level " << int(row.level);
    HeaderInfo info{};
    code = 77;
    EXPECT_TRUE(core.InspectHeaderEx(&header, &offset, &code, &info));
    EXPECT_EQ(info.level, row.level);
    EXPECT_EQ(info.labelBlockCount, 1);
    // One content byte in a 256-byte block leaves 255 of padding.
    EXPECT_EQ(info.padCount, 255);
    EXPECT_EQ(code, row.expectedCode);
  }
  FileHeader zero{};
  uint32_t offset = 5, code = 5;
  EXPECT_FALSE(core.InspectHeader(&zero, &offset, &code));
  // On failure the outputs keep what the caller put in them.
  EXPECT_EQ(offset, 5u);
  EXPECT_FALSE(core.InspectHeader(nullptr, &offset, &code));
}

TEST_F(Inspection, DecodeBlocksAndPlainSize) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(300, 14);
  const std::string file = protect(content, label);
  const Bytes bytes = readWholeFile(file);

  uint8_t* decoded = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(
      core.DecodeBlocks(bytes.data(), static_cast<int32_t>(bytes.size()), &decoded, &length));
  // One label block and two content blocks give 3 * 256 plain bytes. Each block is decoded whole,
  // so the content starts at 256 whatever the label's length, and padding stays in.
  ASSERT_EQ(length, 768u);
  EXPECT_EQ(Bytes(decoded, decoded + 106), label);
  EXPECT_EQ(Bytes(decoded + 256, decoded + 556), content);
  EXPECT_EQ(decoded[767], 300 - 256) << "the count byte of the last block, unremoved";
  core.FreeBuffer(decoded);

  decoded = nullptr;
  length = 99;
  // 100 bytes after the header hold no whole block: this is a success with length 0, and the
  // buffer is still not null and has to be freed.
  ASSERT_TRUE(core.DecodeBlocks(bytes.data(), 356, &decoded, &length)) << "header + 100 bytes";
  EXPECT_EQ(length, 0u);
  EXPECT_NE(decoded, nullptr);
  core.FreeBuffer(decoded);
  EXPECT_FALSE(core.DecodeBlocks(bytes.data(), 255, &decoded, &length));
  Bytes damaged = bytes;
  // Byte 600 lies in the first content block, which spans 520 to 783. One flipped bit there fails
  // the whole call, not just that block.
  damaged[600] ^= 1;
  // Cleared because it still holds the address freed above, which would defeat the null check
  // after the failed call.
  decoded = nullptr;
  EXPECT_FALSE(
      core.DecodeBlocks(damaged.data(), static_cast<int32_t>(damaged.size()), &decoded, &length));
  EXPECT_EQ(decoded, nullptr);

  Bytes label2 = exampleLabel();
  const std::string thousand = protect(randomBytes(1000, 15), label2);
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(thousand));
  int64_t plain = 0;
  // The size comes from the caller and the offset and pad count from the file: (1576 - 520) / 264
  // = 4 blocks, and 4 * 256 - 24 = 1000. One block less gives 3 * 256 - 24 = 744.
  EXPECT_TRUE(core.GetPlainSize(thousand.c_str(), size, &plain));
  EXPECT_EQ(plain, 1000);
  EXPECT_TRUE(core.GetPlainSize(thousand.c_str(), size - 264, &plain));
  EXPECT_EQ(plain, 744);
  // Sizes that would come out below zero describe no file.
  const struct {
    int64_t fileSize;
    const char* reason;
  } negative[] = {
      {0, "(0 - 520) / 264 truncates to -1: -280"},
      {519, "no whole block, a padCount of 24: -24"},
      {-1, "a negative file size"},
      {INT64_MIN, "the smallest file size"},
  };
  // The output is preset so that a refused size is also seen to leave it alone. For INT64_MIN,
  // subtracting the offset of 520 would not even fit in int64_t.
  for (const auto& row : negative) {
    plain = 12345;
    EXPECT_FALSE(core.GetPlainSize(thousand.c_str(), row.fileSize, &plain)) << row.reason;
    EXPECT_EQ(plain, 12345) << row.reason;
  }
}

TEST_F(Inspection, KeysBlocksAndHeaders) {
  KeyHandle key = 0;
  ASSERT_TRUE(core.OpenOrCloseKey(0x40, &key, true));
  EXPECT_NE(key, 0u);
  const Bytes plain = randomBytes(256, 16);
  uint8_t block[264];
  ASSERT_TRUE(core.CodeBlock(&key, plain.data(), block, true));
  // Source and destination may be the same buffer; the 256 decoded bytes take the place of the
  // first part of the 264 encoded ones.
  ASSERT_TRUE(core.CodeBlock(&key, block, block, false)) << "in place";
  EXPECT_EQ(Bytes(block, block + 256), plain);

  HeaderInfo info{};
  info.level = 0x40;
  info.labelBlockCount = 7;
  info.padCount = 9;
  info.protectionParams[0] = 0x11;
  info.labelDigest[31] = 0x22;
  FileHeader header{};
  ASSERT_TRUE(core.ComputeHeader(&info, key, &header));
  KeyHandle reopened = 0;
  HeaderInfo back{};
  ASSERT_TRUE(core.OpenHeaderKey(&header, &reopened, &back));
  // Compares the whole struct byte by byte, which is why both were value-initialised first.
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
  uint8_t again[264];
  // Encoding with the reopened handle and decoding with the original one proves that both hold the
  // same key, which comparing handle values could not.
  ASSERT_TRUE(core.CodeBlock(&reopened, plain.data(), again, true));
  uint8_t out[256];
  EXPECT_TRUE(core.CodeBlock(&key, again, out, false)) << "the header gives back the same key";
  EXPECT_TRUE(core.OpenOrCloseKey(0, &key, false));
  EXPECT_TRUE(core.OpenOrCloseKey(0, &reopened, false));
  KeyHandle never = 0;
  EXPECT_TRUE(core.OpenOrCloseKey(0, &never, false)) << "closing a key never opened";
  EXPECT_FALSE(core.CodeBlock(&never, plain.data(), block, true));
  EXPECT_FALSE(core.ComputeHeader(nullptr, key, &header));
  EXPECT_FALSE(core.OpenHeaderKey(nullptr, &key, &back));
  core.FreeBuffer(nullptr);
}

}  // namespace
}  // namespace seclabel::testing
