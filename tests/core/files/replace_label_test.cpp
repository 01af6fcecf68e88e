// SPDX-License-Identifier: Apache-2.0
// Replacing the label of a protected file in place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "files/replace_label_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

// Protects generated content under one label, swaps that label through `ReplaceFileLabel`, then
// reads the file back to check header, label and content. Two paths are told apart: at an
// unchanged level the content blocks stay as they are and the label is stored as passed, while
// another level, or a header with flags set, has the content encoded again. `relabelFor` has to
// run before the replacement, because it copies the content digest out of the label still stored
// in the file; tests that skip it hand over a zero digest on purpose.
TEST_F(ReplaceLabel, Cases) {
  struct Row {
    const char* reason;
    uint32_t oldLength;
    uint8_t newLevel;
    // Zero selects the refusal branch, which passes a junk buffer instead of a built label.
    uint32_t newLength;
    bool contentBlocksChange;
    // The larger of the old and new block counts, since a replacement never shrinks the label area
    // in these rows: 900 bytes take 4 blocks, 150 would fit in 1, and 4 remain.
    uint32_t expectedLabelBlocks;
  };
  const Row rows[] = {
      {"same level, same block count", 300, 3, 400, false, 2},
      {"same level, one block longer", 300, 3, 600, false, 3},
      {"same level, fewer blocks (filler keeps the count)", 600, 3, 200, false, 3},
      {"another level", 300, 0x40, 300, true, 2},
      {"another level, longer", 300, 0x40, 900, true, 4},
      {"another level, shorter", 900, 0x40, 150, true, 4},
      {"a 10-byte buffer holding no label is refused", 300, 3, 0, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const Bytes content = randomBytes(5000, row.oldLength);
    Bytes oldLabel = labelOfLength(row.oldLength);
    const std::string file = protect(content, oldLabel);
    const Bytes before = readWholeFile(file);
    // Rounds up to whole 256-byte blocks: 300 gives 2, 600 gives 3, 900 gives 4.
    const uint32_t oldL = (row.oldLength + 255) / 256;

    if (row.newLength == 0) {
      // Ten bytes get past the length check that turns down nine in `Refusals`, so the refusal
      // here comes from the label's content.
      Bytes junk(10, 0x30);
      EXPECT_STATUS(core.ReplaceFileLabel(file.c_str(), junk.data(), 10), ERR_BAD_LABEL);
      EXPECT_EQ(readWholeFile(file), before);
      continue;
    }
    Bytes newLabel = relabelFor(file, row.newLength, row.newLevel);
    // The call may write a digest into the caller's buffer, so a copy is kept to compare against.
    const Bytes passed = newLabel;
    ASSERT_EQ(
        core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
        0);
    const Bytes after = readWholeFile(file);
    const HeaderInfo header = info(file);
    EXPECT_EQ(header.labelBlockCount, row.expectedLabelBlocks);
    EXPECT_EQ(header.level, row.newLevel);
    // 5000 bytes are 19 full blocks and 136 bytes, so the 20th block is padded with 120.
    EXPECT_EQ(header.padCount, 256 - 5000 % 256);
    EXPECT_EQ(after.size(), files::protectedFileSize(row.expectedLabelBlocks, 20));

    // Where the content starts depends on the label block count, so each version is cut at its own
    // offset before comparing.
    const Bytes oldContent(before.begin() + static_cast<long>(files::contentOffset(oldL)),
                           before.end());
    const Bytes newContent(
        after.begin() + static_cast<long>(files::contentOffset(row.expectedLabelBlocks)),
        after.end());
    if (row.contentBlocksChange) {
      // Comparing the 264-byte stored blocks one at a time catches a single block left in its old
      // encoding, which a whole-buffer inequality would miss.
      for (size_t j = 0; j < 20; ++j) {
        EXPECT_NE(Bytes(oldContent.begin() + 264 * j, oldContent.begin() + 264 * (j + 1)),
                  Bytes(newContent.begin() + 264 * j, newContent.begin() + 264 * (j + 1)))
            << "block " << j;
      }
      EXPECT_EQ(newLabel, passed) << "the recomputed digest equals the one it carried";
    } else {
      EXPECT_EQ(newContent, oldContent) << "content bytes untouched";
      EXPECT_EQ(newLabel, passed) << "the label is stored unchanged";
    }
    EXPECT_EQ(storedLabel(file), newLabel);
    Bytes restored;
    EXPECT_EQ(restoresTo(file, restored), 0);
    EXPECT_EQ(restored, content);
    EXPECT_FALSE(std::filesystem::exists(file + ".seclabel-journal")) << "no journal left";
  }
}

TEST_F(ReplaceLabel, ReencodingStoresTheContentDigestInTheCallersLabel) {
  const Bytes content = randomBytes(777, 1);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  Bytes newLabel = labelOfLength(300, 0x80);  // digest element all zero
  ASSERT_EQ(
      core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
      0);
  // The digest is located in the buffer after the call, as that is where the recomputed value has
  // been written.
  files::LabelFieldMap map;
  files::locateLabelFields(newLabel.data(), static_cast<int32_t>(newLabel.size()), map);
  EXPECT_EQ(Bytes(newLabel.begin() + map.fields[9].position,
                  newLabel.begin() + map.fields[9].position + 32),
            opensslSm3(content));
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_EQ(restored, content);
}

// At the same level the content is not encoded again, so the zero digest is stored as given.
// Restoring still writes out the full content and reports the disagreement through its status.
TEST_F(ReplaceLabel, SameLevelWithAStaleDigestRestoresWithAMismatch) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(600, 2);
  const std::string file = protect(content, label);
  Bytes stale = labelOfLength(200, 3);  // zero digest, same level
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), stale.data(), static_cast<int32_t>(stale.size())),
            0);
  Bytes restored;
  EXPECT_STATUS(restoresTo(file, restored), STATUS_CONTENT_MISMATCH);
  EXPECT_EQ(restored, content);
}

TEST_F(ReplaceLabel, HeaderFlagsForceReencoding) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(1000, 3);
  const std::string file = protect(content, label);
  // Rewrite the header with flags 1, under the file's own key.
  uint32_t offset, pad;
  KeyHandle key = 0;
  ASSERT_TRUE(core.OpenFileKey(file.c_str(), &offset, &key, &pad));
  // Starting from the file's current header values keeps label count, level and padding valid;
  // just the flags differ.
  HeaderInfo flagged = info(file);
  flagged.flags = 1;
  FileHeader header{};
  ASSERT_TRUE(core.ComputeHeader(&flagged, key, &header));
  // The handle is needed until `ComputeHeader` has built the new header, and is released before
  // the file is rewritten.
  core.OpenOrCloseKey(0, &key, false);
  Bytes bytes = readWholeFile(file);
  std::memcpy(bytes.data(), header.bytes, 256);
  writeWholeFile(file, bytes);

  // Level and block count match the stored label, so without the flags this would leave the
  // content blocks alone.
  Bytes same = relabelFor(file, 106, 3);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), same.data(), static_cast<int32_t>(same.size())), 0);
  const Bytes after = readWholeFile(file);
  // The first content block: 256 header bytes and one 264-byte label block put it at 520, and it
  // ends at 784.
  EXPECT_NE(Bytes(after.begin() + 520, after.begin() + 784),
            Bytes(bytes.begin() + 520, bytes.begin() + 784))
      << "content encoded again under a fresh key";
  EXPECT_EQ(info(file).flags, 1) << "flags are kept";
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_EQ(restored, content);
}

TEST_F(ReplaceLabel, Refusals) {
  Bytes label = exampleLabel();
  const std::string file = protect({1, 2, 3}, label);
  const Bytes before = readWholeFile(file);
  // One byte below the shortest length that reaches the label check.
  Bytes nine(label.begin(), label.begin() + 9);
  writeWholeFile(path("plain"), Bytes(2000, 7));
  EXPECT_STATUS(core.ReplaceFileLabel(nullptr, label.data(), 106), ERR_INVALID_ARG);
  EXPECT_STATUS(core.ReplaceFileLabel(file.c_str(), nullptr, 106), ERR_INVALID_ARG);
  EXPECT_STATUS(core.ReplaceFileLabel(file.c_str(), nine.data(), 9), ERR_INVALID_ARG);
  EXPECT_STATUS(core.ReplaceFileLabel(path("missing").c_str(), label.data(), 106), ERR_FILE_IO);
  // Engine codes have the top bit set and are negative as `int32_t`, hence the unsigned comparison
  // below.
  const int32_t status = core.ReplaceFileLabel(path("plain").c_str(), label.data(), 106);
  EXPECT_GE(static_cast<uint32_t>(status), 0x80020000u) << "the engine's refusal of the header";
  EXPECT_EQ(readWholeFile(file), before);
  EXPECT_EQ(readWholeFile(path("plain")), Bytes(2000, 7));
}

TEST_F(ReplaceLabel, ContentLargerThanTheWindow) {
  const Bytes content = randomBytes(6u << 20, 5);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  Bytes otherLevel = relabelFor(file, 106, 0xC0);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), otherLevel.data(), 106), 0);
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_TRUE(restored == content);
  // The level now matches the stored one, so this second pass grows the label without a level
  // change: 3000 bytes need 12 blocks where 106 needed 1, and the content has to move back to make
  // room.
  Bytes longer = relabelFor(file, 3000, 0xC0);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), longer.data(), static_cast<int32_t>(longer.size())),
            0);
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_TRUE(restored == content);
  EXPECT_EQ(info(file).labelBlockCount, 12);
}

}  // namespace
}  // namespace seclabel::testing
