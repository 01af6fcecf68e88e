// SPDX-License-Identifier: Apache-2.0
#include "label/label_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "label_test_util.h"

namespace seclabel::label {
namespace {

using testing::bytes;
using testing::controlFlagsItem;
using testing::hex;
using testing::item;
using testing::itemList;
using testing::LabelParts;
using testing::size32;
using testing::tlv;

// The outer header still announces 104 content bytes, but the cut at 60 falls inside the digest,
// which starts at offset 47, so the last elements are gone.
const std::string kUndecodable = LabelParts{}.encode().substr(0, 60);

// ---- GetLevelNumber ---------------------------------------------------------------------------

TEST(LevelNumber, MapsTheLevelMask) {
  // The masks with a number are runs of low one bits, but the number is not the bit count: 7 gives
  // 6 while 15 gives 3. Masks outside the table, such as 5 or 63, give 0.
  const std::vector<std::pair<uint8_t, int32_t>> rows = {
      {1, 1}, {3, 2}, {7, 6}, {15, 3}, {31, 4}, {0, 0}, {2, 0}, {5, 0}, {6, 0}, {63, 0}, {255, 0},
  };
  for (const auto& [mask, number] : rows) {
    LabelParts parts;
    // The mask is appended as a raw byte behind tag 0A and length 1. For 255 that byte is FF,
    // which is -1 as a DER integer, while the direct call below passes 255; both must give 0.
    parts.levelMask = hex("0A01") + std::string(1, static_cast<char>(mask));
    const std::string label = parts.encode();
    // No row expects 99, so a query that returns 0 without writing the level fails even in the
    // rows whose number is 0.
    int32_t level = 99;
    EXPECT_EQ(queryLevelNumber(bytes(label), size32(label), &level), 0) << int{mask};
    EXPECT_EQ(level, number) << int{mask};
    EXPECT_EQ(levelNumberOfMask(mask), number) << int{mask};
  }
  // The low byte of 263 is 7, so narrowing the mask to eight bits would wrongly give 6.
  EXPECT_EQ(levelNumberOfMask(256 + 7), 0);
}

TEST(LevelNumber, UndecodableLabelGivesZeroAndLeavesTheOutput) {
  for (const std::string& label : {kUndecodable, std::string(), hex("3000")}) {
    int32_t level = 42;
    EXPECT_EQ(queryLevelNumber(bytes(label), size32(label), &level), 0);
    EXPECT_EQ(level, 42);
  }
  int32_t level = 42;
  // 106 is the length of a complete default label, so a length check alone would not stop this
  // call before the null pointer is read.
  EXPECT_EQ(queryLevelNumber(nullptr, 106, &level), 0);
  EXPECT_EQ(level, 42);
}

TEST(LevelNumber, NullOutputIsRefused) {
  const std::string label = LabelParts{}.encode();
  EXPECT_EQ(queryLevelNumber(bytes(label), size32(label), nullptr), kQueryInvalidArg);
  EXPECT_EQ(kQueryInvalidArg, static_cast<int32_t>(0x80000002u));
}

// ---- GetControlFlags --------------------------------------------------------------------------

struct FlagsRow {
  // An absent element and an empty list (3000) are different encodings, and both must leave the
  // flags at -1.
  std::optional<std::string> items;  // element 13, or absent
  int32_t f0, f1, f2;
  const char* reason;
};

TEST(ControlFlags, ReadsTheCharactersOfTheLastType4Item) {
  const std::string f101 = controlFlagsItem(hex("3009 800101 810100 820101"));
  const std::string f000 = controlFlagsItem(hex("3009 800100 810100 820100"));
  const std::string f111 = controlFlagsItem(hex("3009 800101 810101 820101"));
  // The values 1, 12 and 0 are joined as decimal text to "1120". The flags come from its first
  // three characters, 1, 1 and 2, so the third flag reads 1 although its encoded value is 0.
  const std::string f1120 = controlFlagsItem(hex("3009 800101 81010C 820100"));
  // Only the third flag is present, with value 7. The text becomes "007", which reads as 0, 0, 1.
  const std::string fOnly2 = controlFlagsItem(hex("3003 820107"));
  const std::vector<FlagsRow> rows = {
      {std::nullopt, -1, -1, -1, "no element 13"},
      {hex("3000"), -1, -1, -1, "empty item list"},
      {itemList({f101}), 1, 0, 1, "flags 1, 0, 1"},
      {itemList({f1120}), 1, 1, 1, "text 1120: characters are read, not flag values"},
      {itemList({fOnly2}), 0, 0, 1, "absent flags render as 0"},
      {itemList({controlFlagsItem(hex("3009 800102 810100 8201FF"))}), 1, 0, 1,
       "any non-zero digit reads as 1"},
      {itemList({f000, f111}), 1, 1, 1, "the last type 4 item decides"},
      {itemList({f111, f000}), 0, 0, 0, "the last type 4 item decides, other order"},
      {itemList({f101, item(5, hex("0C03 '000'")), item(6, "111")}), 1, 0, 1,
       "items of other types never change the flags"},
      {itemList({item(5, hex("0C03 '101'")), item(3, hex("020165")), item(124, "1;1")}), -1, -1, -1,
       "no type 4 item"},
  };
  for (const FlagsRow& row : rows) {
    LabelParts parts;
    parts.items = row.items;
    const std::string label = parts.encode();
    int32_t f0 = 77;
    int32_t f1 = 77;
    int32_t f2 = 77;
    EXPECT_EQ(queryControlFlags(bytes(label), size32(label), &f0, &f1, &f2), 0) << row.reason;
    EXPECT_EQ(f0, row.f0) << row.reason;
    EXPECT_EQ(f1, row.f1) << row.reason;
    EXPECT_EQ(f2, row.f2) << row.reason;
  }
}

TEST(ControlFlags, UndecodableLabelLeavesMinusOne) {
  int32_t f0 = 5;
  int32_t f1 = 5;
  int32_t f2 = 5;
  EXPECT_EQ(queryControlFlags(bytes(kUndecodable), size32(kUndecodable), &f0, &f1, &f2), 0);
  EXPECT_EQ(f0, -1);
  EXPECT_EQ(f1, -1);
  EXPECT_EQ(f2, -1);
}

TEST(ControlFlags, PresetWritesMinusOneAndNullFlagsAreRefused) {
  int32_t f0 = 5;
  int32_t f2 = 5;
  presetControlFlags(&f0, nullptr, &f2);
  EXPECT_EQ(f0, -1);
  EXPECT_EQ(f2, -1);
  const std::string label = LabelParts{}.encode();
  f0 = 5;
  f2 = 5;
  // The call is refused for the null flag, yet the two usable outputs still receive -1, so a
  // caller that ignores the result does not see old values.
  EXPECT_EQ(queryControlFlags(bytes(label), size32(label), &f0, nullptr, &f2), kQueryInvalidArg);
  EXPECT_EQ(f0, -1);
  EXPECT_EQ(f2, -1);
}

// ---- GetLabelText -----------------------------------------------------------------------------

std::string labelWithText1(const std::string& text) {
  LabelParts parts;
  // The length is computed by tlv, so the 300-byte rows get the long length form without any
  // change here.
  parts.text1 = tlv(0x0C, text);
  return parts.encode();
}

struct TextRow {
  std::string text1;
  int32_t capacity;
  int32_t result;
  const char* reason;
};

// The rule is length + 2 <= capacity: "abc" needs 5, and an empty text still needs 2. A negative
// capacity must fail as a signed number; taken as unsigned it would look huge and let the copy
// through.
TEST(LabelText, CopiesOnlyWhenTheTextIsTwoBytesShorterThanTheBuffer) {
  const std::vector<TextRow> rows = {
      {"abc", 5, 0, "length plus 2 fits"},
      {"abc", 64, 0, "large buffer"},
      {"abc", 4, -1, "length plus 1 does not fit"},
      {"abc", 3, -1, "length does not fit"},
      {"abc", 0, -1, "capacity 0"},
      {"abc", -1, -1, "negative capacity"},
      {"abc", INT32_MIN, -1, "most negative capacity"},
      {"", 2, 0, "empty text, capacity 2"},
      {"", 1, -1, "empty text, capacity 1"},
      {std::string("a\0b", 3), 5, 0, "a zero byte is copied like any other"},
      {std::string(300, 'x'), 302, 0, "long-form text"},
      {std::string(300, 'x'), 301, -1, "long-form text one short"},
  };
  for (const TextRow& row : rows) {
    const std::string label = labelWithText1(row.text1);
    // The buffer is larger than the largest capacity in the rows, so a write past the text lands
    // in the '#' filling and is found by the loop below, not outside the vector.
    std::vector<char> buffer(400, '#');
    EXPECT_EQ(queryLabelText(bytes(label), size32(label), buffer.data(), row.capacity), row.result)
        << row.reason;
    const size_t copied = row.result == 0 ? row.text1.size() : 0;
    EXPECT_EQ(std::string(buffer.data(), copied), row.text1.substr(0, copied)) << row.reason;
    // Nothing past the text, not even a terminating zero.
    for (size_t i = copied; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << row.reason << i;
  }
}

TEST(LabelText, UndecodableLabelGivesZeroAndLeavesTheBuffer) {
  char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(queryLabelText(bytes(kUndecodable), size32(kUndecodable), buffer, 8), 0);
  EXPECT_EQ(std::string(buffer, 8), "########");
}

TEST(LabelText, NullBufferIsRefusedWhenTheTextWouldBeCopied) {
  const std::string label = LabelParts{}.encode();
  EXPECT_EQ(queryLabelText(bytes(label), size32(label), nullptr, 8), kQueryInvalidArg);
  // The default text "A" needs a capacity of 3, so the size check fails first and gives -1. With
  // capacity 8 above, the size passes and the null buffer is what gets refused.
  EXPECT_EQ(queryLabelText(bytes(label), size32(label), nullptr, 2), -1);
}

}  // namespace
}  // namespace seclabel::label
