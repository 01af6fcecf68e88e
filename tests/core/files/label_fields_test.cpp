// SPDX-License-Identifier: Apache-2.0
#include "files/label_fields.h"

#include <gtest/gtest.h>

#include "support/label_builder.h"
#include "test_printers.h"

namespace seclabel::files {
namespace {

using testing::buildLabel;
using testing::Bytes;
using testing::concat;
using testing::exampleLabel;
using testing::LabelSpec;
using testing::tlv;

TEST(ReadTlv, GoodElements) {
  struct Row {
    Bytes bytes;
    int32_t available;
    int32_t total, length, position;
    const char* reason;
  };
  // In each row total is position + length, and position is 2 plus the number of extra length
  // octets. For 04 82 00 02 01 02 that gives 2 + 2 = 4, then 4 + 2 = 6.
  const Row rows[] = {
      {{0x04, 0x00}, 2, 2, 0, 2, "empty content"},
      {{0x0C, 0x01, 0x41}, 3, 3, 1, 2, "short form"},
      {{0x0C, 0x01, 0x41, 0xFF}, 4, 3, 1, 2, "bytes after the element are not counted"},
      {{0x30, 0x80}, 2, 2, 0, 2, "0x80: zero length octets give length 0"},
      {{0x04, 0x81, 0x01, 0x41}, 4, 4, 1, 3, "longer form than needed is accepted"},
      {{0x04, 0x82, 0x00, 0x02, 1, 2}, 6, 6, 2, 4, "two length octets, big-endian"},
      {{0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 9}, 7, 7, 1, 6, "four length octets"},
  };
  for (const Row& row : rows) {
    uint8_t id = 0;
    // The -1 seeds differ from every expected value, so a row expecting length 0 also proves that
    // the output was written.
    int32_t length = -1, position = -1;
    EXPECT_EQ(readTlv(row.bytes.data(), row.available, id, length, position), row.total)
        << row.reason;
    EXPECT_EQ(id, row.bytes[0]) << row.reason;
    EXPECT_EQ(length, row.length) << row.reason;
    EXPECT_EQ(position, row.position) << row.reason;
  }
}

TEST(ReadTlv, BadElements) {
  struct Row {
    Bytes bytes;
    int32_t available;
    const char* reason;
  };
  // The five-octet row would fit exactly, 2 + 5 + 1 = 8 bytes, so only the octet count refuses it.
  // In the last row 0x7FFFFFFF still fits a signed 32-bit length, but adding the 6 header bytes in
  // 32 bits would overflow, so a bounds check cannot rely on that sum.
  const Row rows[] = {
      {{0x04}, 1, "a single byte"},
      {{0x04, 0x02, 0x01}, 3, "content runs past the available bytes"},
      {{0x04, 0x01, 0x01}, 2, "available length shorter than the buffer"},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0}, 8, "five length octets"},
      {{0x04, 0x82, 0x01}, 3, "length octets cut off"},
      {{0x04, 0x84, 0x80, 0x00, 0x00, 0x00}, 6, "length beyond a signed 32-bit value"},
      {{0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 6, "huge length, total past the available bytes"},
  };
  for (const Row& row : rows) {
    uint8_t id;
    int32_t length, position;
    EXPECT_EQ(readTlv(row.bytes.data(), row.available, id, length, position), 0) << row.reason;
  }
  uint8_t id;
  int32_t length, position;
  EXPECT_EQ(readTlv(nullptr, 10, id, length, position), 0);
}

// The builder's default shape is the example label's: tests that vary one field of it vary the
// example and nothing else.
TEST(LabelBuilder, DefaultShapeBuildsTheExampleFixture) {
  EXPECT_BYTES_EQ(buildLabel(LabelSpec{}), exampleLabel());
  LabelSpec other;
  other.classificationLevel = 4;
  EXPECT_NE(buildLabel(other), exampleLabel()) << "the comparison sees a one-byte change";
}

TEST(LocateLabelFields, AcceptsTheExampleAndFindsLevelAndDigest) {
  const Bytes label = exampleLabel();
  ASSERT_EQ(label.size(), 106u);
  LabelFieldMap map;
  ASSERT_EQ(locateLabelFields(label.data(), 106, map), 106);
  const LabelField& level = map.fields[LabelFieldMap::kClassificationLevel];
  EXPECT_EQ(level.length, 1);
  // Field positions count from the start of the label, not from the outer element's content, so
  // they index label directly.
  EXPECT_EQ(label[static_cast<size_t>(level.position)], 3);
  const LabelField& digest = map.fields[LabelFieldMap::kContentDigest];
  EXPECT_EQ(digest.identifier, 0x04);
  EXPECT_EQ(digest.length, 32);
  // A 32-byte content needs a single length octet, which puts the identifier two bytes before the
  // content.
  EXPECT_EQ(label[static_cast<size_t>(digest.position) - 2], 0x04);
  EXPECT_TRUE(map.hasItems);
  EXPECT_EQ(map.fields[LabelFieldMap::kItems].identifier, 0x30);
}

TEST(LocateLabelFields, Accepted) {
  // The items element takes 20 bytes, so leaving it out gives 106 - 20 = 86.
  LabelSpec noItems;
  noItems.withItems = false;
  Bytes padded = exampleLabel();
  padded.resize(256, 0xEE);
  struct Row {
    Bytes label;
    int32_t expected;
    const char* reason;
  };
  const Row rows[] = {
      {padded, 106, "padding after the label within the available length is ignored"},
      {buildLabel(noItems), 86, "without the optional items element"},
  };
  for (const Row& row : rows) {
    LabelFieldMap map;
    EXPECT_EQ(locateLabelFields(row.label.data(), static_cast<int32_t>(row.label.size()), map),
              row.expected)
        << row.reason;
  }
}

TEST(LocateLabelFields, Refused) {
  LabelSpec d31, d33;
  d31.digestLength = 31;
  d33.digestLength = 33;
  const Bytes example = exampleLabel();
  // Drops the outer identifier and its one length octet, leaving the 104 bytes of inner elements
  // that the cases below edit.
  const Bytes content(example.begin() + 2, example.end());

  Bytes wideVersion = concat({tlv(0x02, {0, 1}), Bytes(content.begin() + 3, content.end())});
  Bytes wideLevel = content;
  // Bytes 3 to 5 hold the level element 02 01 03. Its replacement still encodes 3, so the width
  // alone must cause the refusal.
  wideLevel.erase(wideLevel.begin() + 3, wideLevel.begin() + 6);
  wideLevel.insert(wideLevel.begin() + 3, {0x02, 0x02, 0x00, 0x03});
  Bytes outerTooLong = tlv(0x30, concat({content, Bytes{0x05}}));  // a stray byte inside
  Bytes fourteenth = tlv(0x30, concat({content, tlv(0x30, {})}));
  // The five octets encode 104, the correct length, so the refusal is for the number of octets.
  Bytes fiveOctets = concat({Bytes{0x30, 0x85, 0, 0, 0, 0, 104}, content});
  Bytes notSequence = tlv(0x31, content);
  // The last 20 bytes are the items element, 2 header bytes and 18 of content; only its identifier
  // changes, from 0x30 to 0x31.
  Bytes itemsNotSequence = tlv(0x30, concat({Bytes(content.begin(), content.end() - 20),
                                             tlv(0x31, Bytes(content.end() - 18, content.end()))}));
  Bytes truncated(example.begin(), example.end() - 1);

  struct Row {
    Bytes label;
    const char* reason;
  };
  const Row rows[] = {
      {buildLabel(d31), "contentDigest of 31 bytes"},
      {buildLabel(d33), "contentDigest of 33 bytes"},
      {tlv(0x30, wideVersion), "version with 2 content bytes"},
      {tlv(0x30, wideLevel), "classificationLevel with 2 content bytes"},
      {outerTooLong, "elements do not fill the outer SEQUENCE"},
      {fourteenth, "a fourteenth element"},
      {fiveOctets, "five length octets"},
      {notSequence, "outer element is not a SEQUENCE"},
      {itemsNotSequence, "element 13 is not a SEQUENCE"},
      {truncated, "cut by one byte"},
      {Bytes{0x30, 0x00}, "empty SEQUENCE"},
  };
  for (const Row& row : rows) {
    LabelFieldMap map;
    EXPECT_EQ(locateLabelFields(row.label.data(), static_cast<int32_t>(row.label.size()), map), 0)
        << row.reason;
  }
}

// At n = 86 the prefix ends right after element 12, the size of a valid label without items, yet
// its outer length still announces 104 bytes, so it must be refused.
TEST(LocateLabelFields, EveryProperPrefixIsRefused) {
  const Bytes label = exampleLabel();
  for (size_t n = 0; n < label.size(); ++n) {
    // Exactly n bytes, so that the sanitizer sees any read past them.
    const std::unique_ptr<uint8_t[]> prefix(new uint8_t[n == 0 ? 1 : n]);
    std::copy(label.begin(), label.begin() + static_cast<long>(n), prefix.get());
    LabelFieldMap map;
    EXPECT_EQ(locateLabelFields(prefix.get(), static_cast<int32_t>(n), map), 0) << n;
  }
}

}  // namespace
}  // namespace seclabel::files
