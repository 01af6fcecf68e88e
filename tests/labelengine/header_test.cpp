// SPDX-License-Identifier: Apache-2.0
// label_compute_header / label_open_filekey and the header's recognition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Sizes the stack buffers for whole headers below. The pointer arguments carry no length, so a
// buffer must have at least this many bytes.
constexpr size_t kHeader = LABEL_FILE_HEADER_SIZE;
constexpr size_t kInfo = LABEL_HEADER_INFO_SIZE;

// Each fixture test follows one path: open a key for a level, compute a header from a HeaderInfo
// of that level, then hand the header to a reader. The engine keeps its keystore in the fixture's
// home folder, which is why a header can be opened again after it was made. The recognition tests
// at the end need no key and use plain TEST.
class HeaderTest : public labelengine_test::EngineHomeTest {
 protected:
  // Fills everything but the level byte with random data, so a comparison after a round trip
  // covers the whole HeaderInfo. The level has to equal that of the key used later, or
  // label_compute_header answers LABEL_E_LEVEL_MISMATCH.
  std::vector<uint8_t> Info(uint8_t level) {
    std::vector<uint8_t> info = RandomBytes(rng_, kInfo);
    info[LABEL_HEADER_INFO_LEVEL_OFFSET] = level;
    return info;
  }
  // The fixed seed gives each test the same sequence of HeaderInfo and plain blocks on every run,
  // so a failure can be repeated.
  std::mt19937 rng_{9};
};

TEST_F(HeaderTest, OpenFilekeyGivesBackHeaderInfoAndAWorkingKey) {
  // Both ends of the uint8_t range, and 200, which would turn negative if the level passed through
  // a signed byte.
  for (int level : {0, 1, 200, 255}) {
    SCOPED_TRACE(level);
    LabelKeyHandle key = 0;
    ASSERT_STATUS(label_open_key(&key, static_cast<uint8_t>(level)), LABEL_OK);
    const std::vector<uint8_t> info = Info(static_cast<uint8_t>(level));
    uint8_t header[kHeader];
    ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
    EXPECT_NE(is_label_file(header), 0);
    EXPECT_EQ(header[LABEL_HDR_LEVEL_OFFSET], level);

    LabelKeyHandle recovered = 0;
    uint8_t back[kInfo] = {};
    ASSERT_STATUS(label_open_filekey(&recovered, header, back), LABEL_OK);
    ASSERT_NE(recovered, 0u);
    // Opening a header makes a second handle, even while the first is still open; each one has to
    // be closed separately.
    EXPECT_NE(recovered, key);
    EXPECT_EQ(ToHex(back, kInfo), ToHex(info));

    // The recovered key is the same file key: same encoding, both ways.
    const std::vector<uint8_t> plain = RandomBytes(rng_, LABEL_PLAIN_BLOCK_SIZE);
    uint8_t a[LABEL_ENCODED_BLOCK_SIZE], b[LABEL_ENCODED_BLOCK_SIZE];
    uint8_t out[LABEL_PLAIN_BLOCK_SIZE];
    ASSERT_STATUS(label_encode(key, plain.data(), a), LABEL_OK);
    ASSERT_STATUS(label_encode(recovered, plain.data(), b), LABEL_OK);
    EXPECT_EQ(ToHex(a, sizeof a), ToHex(b, sizeof b));
    ASSERT_STATUS(label_decode(recovered, a, out), LABEL_OK);
    EXPECT_EQ(ToHex(out, sizeof out), ToHex(plain));

    // And it computes headers that the original's reader accepts.
    const std::vector<uint8_t> info2 = Info(static_cast<uint8_t>(level));
    // The header buffer is overwritten here, but block a stays as it was encoded under the first
    // handle. That lets the third handle, opened from the new header, be tried on data older than
    // that header.
    ASSERT_STATUS(label_compute_header(recovered, header, info2.data()), LABEL_OK);
    LabelKeyHandle third = 0;
    ASSERT_STATUS(label_open_filekey(&third, header, back), LABEL_OK);
    EXPECT_EQ(ToHex(back, kInfo), ToHex(info2));
    ASSERT_STATUS(label_decode(third, a, out), LABEL_OK);
    label_close_key(&third);
    label_close_key(&recovered);
    label_close_key(&key);
  }
}

TEST_F(HeaderTest, RecomputingForNewHeaderInfoInPlace) {
  // The core rewrites a header in its own buffer: each new header gives back
  // its own HeaderInfo, and a fresh nonce makes the encrypted part differ
  // even for the same HeaderInfo.
  LabelKeyHandle key = 0;
  ASSERT_STATUS(label_open_key(&key, 4), LABEL_OK);
  std::vector<uint8_t> info = Info(4);
  uint8_t header[kHeader], first[kHeader];
  ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
  // The copy has to be taken now, because the next call writes into the same buffer and the
  // earlier encrypted part would be lost.
  std::memcpy(first, header, kHeader);
  ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
  EXPECT_NE(ToHex(header + LABEL_HDR_INFO_OFFSET, kInfo),
            ToHex(first + LABEL_HDR_INFO_OFFSET, kInfo));
  // Only byte 4 of the HeaderInfo changes, at both ends of its range and in between. The level
  // byte keeps its value 4, so the key goes on accepting the HeaderInfo.
  for (int padCount : {0, 17, 255}) {
    info[4] = static_cast<uint8_t>(padCount);
    ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
    LabelKeyHandle reader = 0;
    uint8_t back[kInfo];
    ASSERT_STATUS(label_open_filekey(&reader, header, back), LABEL_OK);
    EXPECT_EQ(ToHex(back, kInfo), ToHex(info));
    label_close_key(&reader);
  }
  label_close_key(&key);
}

TEST_F(HeaderTest, EveryChangedByteIsRejected) {
  LabelKeyHandle key = 0;
  ASSERT_STATUS(label_open_key(&key, 9), LABEL_OK);
  const std::vector<uint8_t> info = Info(9);
  uint8_t header[kHeader];
  ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
  for (size_t pos = 0; pos < kHeader; ++pos) {
    uint8_t bad[kHeader];
    std::memcpy(bad, header, kHeader);
    // XOR with a non-zero mask changes the byte whatever its value: 0x00 becomes 0x10 and 0x10
    // becomes 0x00.
    bad[pos] ^= 0x10;
    LabelKeyHandle reader = 0x1234;  // must come back zeroed
    uint8_t back[kInfo];
    // A known pattern makes a write visible: on failure the caller's HeaderInfo buffer must be
    // left untouched, whereas the handle must be set to 0.
    std::memset(back, 0xc3, sizeof back);
    const int32_t status = label_open_filekey(&reader, bad, back);
    // Which of the two errors comes back depends on the position: damage to the magic, for
    // example, is caught as a bad header. The test accepts either and prints the position and the
    // status in hex.
    ASSERT_TRUE(status == LABEL_E_BAD_HEADER || status == LABEL_E_HEADER_AUTH)
        << "byte " << pos << " status " << std::hex << status;
    EXPECT_EQ(reader, 0u);
    for (uint8_t b : back) ASSERT_EQ(b, 0xc3) << "HeaderInfo written for byte " << pos;
  }
  label_close_key(&key);
}

TEST_F(HeaderTest, HeaderInfoLevelMustBeTheKeys) {
  LabelKeyHandle key = 0;
  ASSERT_STATUS(label_open_key(&key, 2), LABEL_OK);
  // One level above the key's. The key is valid and so are the pointers, which leaves the level as
  // the reason for refusal.
  const std::vector<uint8_t> info = Info(3);
  uint8_t header[kHeader] = {};
  EXPECT_STATUS(label_compute_header(key, header, info.data()), LABEL_E_LEVEL_MISMATCH);
  label_close_key(&key);
}

TEST_F(HeaderTest, ClearFieldsNeedNoKey) {
  LabelKeyHandle key = 0;
  ASSERT_STATUS(label_open_key(&key, 77), LABEL_OK);
  const std::vector<uint8_t> info = Info(77);
  uint8_t header[kHeader];
  ASSERT_STATUS(label_compute_header(key, header, info.data()), LABEL_OK);
  label_close_key(&key);
  // No keystore is needed to read the level.
  std::filesystem::remove(Path("label.keystore"));

  // Starts zeroed because the reader sets nothing but the level; the loop below relies on this to
  // notice any other write.
  uint8_t out[kInfo] = {};
  ASSERT_STATUS(label_read_classificationLevel(out, header), LABEL_OK);
  EXPECT_EQ(out[1], 77);
  for (size_t i = 0; i < kInfo; ++i) {
    if (i != 1) {
      ASSERT_EQ(out[i], 0) << "only the level byte is written, byte " << i;
    }
  }
  // For this header the access scope equals the level the key was opened with, widened to 32 bits.
  uint32_t scope = 0;
  ASSERT_STATUS(label_read_accessScope(header, &scope), LABEL_OK);
  EXPECT_EQ(scope, 77u);

  // One flipped bit in the magic is enough: both readers check that the header is recognised
  // before they report a field.
  header[0] ^= 1;
  EXPECT_STATUS(label_read_classificationLevel(out, header), LABEL_E_BAD_HEADER);
  EXPECT_STATUS(label_read_accessScope(header, &scope), LABEL_E_BAD_HEADER);
}

TEST(HeaderRecognition, IsLabelFile) {
  uint8_t header[kHeader] = {};
  std::memcpy(header, LABEL_HDR_MAGIC, LABEL_HDR_MAGIC_SIZE);
  // All other bytes stay zero, so a positive answer says nothing about whether the header can be
  // opened; that takes label_open_filekey.
  header[LABEL_HDR_VERSION_OFFSET] = LABEL_HDR_FORMAT_VERSION;
  EXPECT_EQ(is_label_file(header), 1) << "magic and version suffice";
  header[LABEL_HDR_VERSION_OFFSET] = 2;
  EXPECT_EQ(is_label_file(header), 0) << "unknown version";
  header[LABEL_HDR_VERSION_OFFSET] = LABEL_HDR_FORMAT_VERSION;
  // In ASCII, upper and lower case letters differ only in bit 0x20. The version is put back first,
  // so the magic alone causes the refusal.
  header[7] ^= 0x20;
  EXPECT_EQ(is_label_file(header), 0) << "magic differs in one letter's case";
  EXPECT_EQ(is_label_file(nullptr), 0);
}

// A fragment has an all-zero header area followed by at least one non-zero byte. With only byte
// 256 set the answer is 1; with only byte 255 set it is 0, since that byte still belongs to the
// header.
TEST(HeaderRecognition, IsLabelFragment) {
  struct Case {
    int nonZeroAt;  // -1: all zero
    int expected;
    const char* reason;
  };
  const Case cases[] = {
      {-1, 0, "all zero: nothing written yet"},
      {256, 1, "first block byte"},
      {791, 1, "last byte of the second block"},
      {519, 1, "last byte of the first block"},
      {0, 0, "header started"},
      {255, 0, "header's last byte set"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> prefix(LABEL_FRAGMENT_PREFIX_SIZE, 0);
    if (c.nonZeroAt >= 0) prefix[static_cast<size_t>(c.nonZeroAt)] = 0x01;
    // 7 is neither possible answer, so a call that returns LABEL_OK without storing a result fails
    // the comparison.
    int32_t isFragment = 7;
    ASSERT_STATUS(is_label_fragment(prefix.data(), &isFragment), LABEL_OK);
    EXPECT_EQ(isFragment, c.expected) << c.reason;
  }
  std::vector<uint8_t> both(LABEL_FRAGMENT_PREFIX_SIZE, 0xff);
  int32_t isFragment = 7;
  ASSERT_STATUS(is_label_fragment(both.data(), &isFragment), LABEL_OK);
  EXPECT_EQ(isFragment, 0) << "a finished file";
  EXPECT_STATUS(is_label_fragment(nullptr, &isFragment), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(is_label_fragment(both.data(), nullptr), LABEL_E_INVALID_ARG);
}

}  // namespace
