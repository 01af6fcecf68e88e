// SPDX-License-Identifier: Apache-2.0
#include "label/label_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "label/label_decoder.h"
#include "label/md5.h"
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

// The worked example's fingerprint: MD5 of "37A20240101080000Z0101", computed independently.
constexpr const char* kExampleFingerprint = "fde103a254146375c2b055c15535a606";

// The zero-filled 33rd byte ends the string, since computeLabelFingerprint writes at most 32
// digits and no terminator. GoogleTest's fatal ASSERT macros need a function returning void, so
// this uses EXPECT: a failed call is reported and the helper still returns.
std::string fingerprint(const std::string& label) {
  char out[33] = {};
  EXPECT_EQ(computeLabelFingerprint(bytes(label), size32(label), out, 33), 0);
  return out;
}

// Stops one step before hashing, so a mismatch shows which characters differ instead of two
// unrelated digests. A positive result from parseLabel means success.
std::string textOf(const LabelParts& parts) {
  const std::string label = parts.encode();
  LabelRecord record;
  EXPECT_GT(parseLabel(record, bytes(label), size32(label)), 0);
  return buildFingerprintText(record);
}

// ---- the worked example -----------------------------------------------------------------------

TEST(Fingerprint, WorkedExample) {
  // The text splits into 3 (classification level), 7 (level mask), A, the time, 0 (the coded
  // group's kind) and 101 (the items). The three checks tell a wrong text from a wrong MD5 and
  // from a wrong path between label bytes and digits.
  EXPECT_EQ(textOf(LabelParts{}), "37A20240101080000Z0101");
  EXPECT_EQ(md5Hex("37A20240101080000Z0101"), kExampleFingerprint);
  EXPECT_EQ(fingerprint(LabelParts{}.encode()), kExampleFingerprint);
}

TEST(Fingerprint, IgnoresVersionDigestTimedEntriesAndTrailingBytes) {
  LabelParts digest;
  digest.contentDigest = hex("0420") + std::string(32, '\x5A');
  LabelParts version;
  version.version = hex("020102");
  LabelParts shortDigest;
  shortDigest.contentDigest = hex("0410") + std::string(16, '\x01');
  LabelParts timed;
  timed.timedEntries = tlv(0x30, tlv(0x30, hex("1801 't' 0C01 'x' 020105")));
  for (const LabelParts& parts : {digest, version, shortDigest, timed}) {
    EXPECT_EQ(fingerprint(parts.encode()), kExampleFingerprint);
  }
  // The tail is a complete empty element, 3000, followed by FFFF, so neither another element nor
  // loose bytes after the label may reach the text.
  EXPECT_EQ(fingerprint(LabelParts{}.encode() + hex("3000 FFFF")), kExampleFingerprint);
}

// Each entry changes a single field of the defaults, so a digest equal to base points, through the
// printed index, at a field left out of the text. text1 and text3 are not varied here;
// RichLabelInFieldOrder covers them.
TEST(Fingerprint, EveryRecordedFieldCounts) {
  const std::string base = fingerprint(LabelParts{}.encode());
  std::vector<LabelParts> changed(8);
  changed[0].classificationLevel = hex("020104");
  changed[1].levelMask = hex("0A010F");
  changed[2].text2 = hex("0C01 'B'");
  changed[3].timeBlock = hex("3014 180F '20240101080000Z' 1801 'x'");
  changed[4].pairGroup = hex("3005 3100 0C01 'n'");
  changed[5].codedGroup = hex("3005 0A0101 3100");
  changed[6].textList = hex("3003 0C01 'l'");
  changed[7].items = itemList({controlFlagsItem(hex("3009 800101 810101 820101"))});
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(fingerprint(changed[i].encode()), base) << i;
  }
}

// ---- pieces of the fingerprint text -----------------------------------------------------------

TEST(FingerprintText, RichLabelInFieldOrder) {
  LabelParts parts;
  parts.classificationLevel = hex("020100");
  parts.levelMask = hex("0A01FF");
  parts.timeBlock = tlv(0x30, hex("1801 'F' 1206 'CCCCCC' 1801 'S' 0C01 'N'"));
  parts.text1 = hex("0C02 't1'");
  parts.text2 = hex("0C02 't2'");
  parts.text3 = hex("0C02 't3'");
  parts.textList = tlv(0x30, hex("0C01 'm' 0C01 'k'"));
  parts.pairGroup =
      tlv(0x30, tlv(0x31, hex("3006 0C01 'b' 0C01 'd' 3006 0C01 'a' 0C01 'c'")) + hex("0C01 'P'"));
  parts.codedGroup = tlv(0x30, hex("0A010C") + tlv(0x31, hex("3006 020109 0C01 'q'")));
  parts.items = itemList({item(6, "r")});
  // Reads as 0, 255, t1 t2 t3, F CCCCCC S N, P, cd, ab, 12, 9q, km, r. Mask byte FF counts as
  // unsigned 255, not -1. The pair group's note P precedes its pairs although it is encoded after
  // them, and the coded group (kind 12, entry 9q) comes before the sorted text list.
  EXPECT_EQ(textOf(parts), "0255t1t2t3FCCCCCCSNPcdab129qkmr");
}

// Shared by three table tests, each of which puts element into a different field: codedGroup,
// pairGroup or items.
struct PieceRow {
  std::string element;  // encoded element replacing the worked example's
  std::string text;     // expected fingerprint text
  const char* reason;
};

TEST(FingerprintText, CodedEntriesSortByTheNonStrictOrder) {
  const auto coded = [](const std::string& entries) {
    return tlv(0x30, hex("0A0100") + tlv(0x31, hex(entries)));
  };
  // In the five-element row the split gives [1c, 2a] and [2b, 1a, 1b]. The first run stays, as 2a
  // has the larger code. In the second, 1a passes 2b but 1b does not, their texts being equal,
  // which leaves [1a, 2b, 1b]. The last merge takes 1a, then 1c and 2a, because 2b at the head of
  // the second run is less than neither, and 1b waits behind it.
  const std::vector<PieceRow> rows = {
      {coded("3006 020102 0C01 'a' 3006 020101 0C01 'b'"), "2a1b",
       "code 2 a before code 1 b: 1b is not less (b > a)"},
      {coded("3006 020101 0C01 'b' 3006 020102 0C01 'a'"), "1b2a", "the opposite order stays"},
      {coded("3006 020101 0C01 'b' 3006 020101 0C01 'a'"), "1a1b", "same code: by text"},
      {coded("3006 020101 0C01 'a' 3006 020101 0C01 'b'"), "1a1b", "same code, already sorted"},
      // With three elements, the first run holds one element and the second two: a split the
      // other way, or a merge that tests the first run's element, gives 1a1b2a here.
      {coded("3006 020101 0C01 'b' 3006 020102 0C01 'a' 3006 020101 0C01 'a'"), "1b2a1a",
       "the split is floor(n/2) first"},
      {coded("3006 020101 0C01 'a' 3006 020101 0C01 'b' 3006 020102 0C01 'a'"), "1a1b2a",
       "the second run's element is taken only when it is less"},
      {coded("3006 020101 0C01 'c' 3006 020102 0C01 'a' 3006 020102 0C01 'b' 3006 020101 0C01 "
             "'a' 3006 020101 0C01 'b'"),
       "1a1c2a2b1b", "five elements, as the exact procedure leaves them"},
      {coded("3006 02010A 0C01 'z'"), "10z", "code in decimal"},
  };
  for (const PieceRow& row : rows) {
    LabelParts parts;
    parts.codedGroup = row.element;
    // Without items the text ends with the coded group, so the row's text is simply the tail.
    parts.items.reset();
    EXPECT_EQ(textOf(parts), "37A20240101080000Z0" + row.text) << row.reason;
  }
}

// First and second texts are gathered into two lists and sorted separately, so the pairing is
// lost: (b,d) and (a,c) give cd, then ab.
TEST(FingerprintText, PairsGiveSortedNonEmptySecondsThenFirsts) {
  const auto pairs = [](const std::string& content) { return tlv(0x30, tlv(0x31, hex(content))); };
  const std::vector<PieceRow> rows = {
      {pairs("3005 0C01 'x' 0C00 3005 0C00 0C01 'y'"), "yx", "second texts come first"},
      {pairs("3006 0C01 'b' 0C01 'd' 3006 0C01 'a' 0C01 'c'"), "cdab", "each list sorted"},
      {pairs("3006 0C01 'a' 0C01 'a' 3006 0C01 'a' 0C01 'a'"), "aaaa", "duplicates kept"},
      {pairs("3004 0C00 0C00"), "", "empty texts add nothing"},
  };
  for (const PieceRow& row : rows) {
    LabelParts parts;
    parts.pairGroup = row.element;
    parts.items.reset();
    // The final 0 is the coded group's kind, which follows the pairs in the text.
    EXPECT_EQ(textOf(parts), "37A20240101080000Z" + row.text + "0") << row.reason;
  }
}

// Items are ordered by numeric type before their texts are joined. In the first row that order is
// 4, 5, 124, 126, giving 101, x, a1b2 and nothing.
TEST(FingerprintText, ItemsSortByTypeWithTheirOwnTreatment) {
  const std::vector<PieceRow> rows = {
      {itemList({item(5, hex("0C01 'x'")), item(124, "b/2;a/1"), item(126, "zzz"),
                 controlFlagsItem(hex("3009 800101 810100 820101"))}),
       "101xa1b2", "types 5, 124, 126, 4"},
      {itemList({item(9, "q"), item(9, "p"), item(8, "s")}), "sqp", "equal types keep their order"},
      {itemList({item(126, "a"), item(126, "b")}), "", "type 126 adds nothing"},
      {itemList({item(124, "")}), "", "type 124 with empty text"},
      {itemList({item(125, "b/2;a/1"), item(123, "y/1;x")}), "y/1;xb/2;a/1",
       "only type 124 is transformed"},
  };
  for (const PieceRow& row : rows) {
    LabelParts parts;
    parts.items = row.element;
    EXPECT_EQ(textOf(parts), "37A20240101080000Z0" + row.text) << row.reason;
  }
}

// Holds for the text list and for items of different types. Items of equal type keep their label
// order, and coded entries can also depend on it, so neither appears here. The sorted texts are
// empty, a, ab, b, which join to aabb.
TEST(Fingerprint, ListOrderDoesNotMatter) {
  LabelParts a;
  a.textList = tlv(0x30, hex("0C01 'b' 0C02 'ab' 0C01 'a' 0C00"));
  a.items = itemList({item(5, hex("0C01 'x'")), item(6, "y"), item(2, hex("020107"))});
  LabelParts b;
  b.textList = tlv(0x30, hex("0C00 0C01 'a' 0C01 'b' 0C02 'ab'"));
  b.items = itemList({item(2, hex("020107")), item(6, "y"), item(5, hex("0C01 'x'"))});
  EXPECT_EQ(textOf(a), "37A20240101080000Z0aabb7xy");
  EXPECT_EQ(fingerprint(a.encode()), fingerprint(b.encode()));
}

// ---- the item text transform ------------------------------------------------------------------

TEST(ItemTextTransform, GroupsFieldsAndSorts) {
  // Groups end at ";" and fields at "/". At most four fields of a group are kept, groups are
  // sorted by first field, and the result is joined without separators. The last row gives
  // explicit lengths because a plain C string would stop at the zero byte.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a/b/c/d/e;f", "abcdf"},  // the fifth field of a group is dropped
      {"x", "x"},                // a final ";" is supplied
      {";", ""},                 // one group with one empty field
      {"", ""},
      {"b/2;a/1", "a1b2"},
      {"b/2;a/1;", "a1b2"},        // the same with its final ";"
      {"b;a;c;", "abc"},           // groups sorted by their first field
      {"a/2;a/1", "a2a1"},         // equal first fields keep their order
      {"ab;a", "aab"},             // a proper prefix is less
      {"/z;a", "za"},              // an empty first field sorts first
      {"a//b", "ab"},              // empty fields in the middle
      {"x;;y", "xy"},              // an empty group
      {"a/b/c/d/e/f/g;", "abcd"},  // every field after the fourth dropped
      {"\x80;\x7F", "\x7F\x80"},   // bytes compared unsigned
      {std::string("b\0;a", 4), std::string("ab\0", 3)},
  };
  for (const auto& [input, output] : rows) {
    EXPECT_EQ(transformItemText(input), output) << input;
  }
}

// ---- orders and the sort ----------------------------------------------------------------------

TEST(Orders, TextLessIsUnsignedBytewiseWithPrefixFirst) {
  EXPECT_TRUE(textLess("", "a"));
  EXPECT_FALSE(textLess("", ""));
  EXPECT_FALSE(textLess("a", "a"));
  EXPECT_TRUE(textLess("ab", "abc"));
  EXPECT_FALSE(textLess("abc", "ab"));
  EXPECT_TRUE(textLess("abc", "abd"));
  EXPECT_TRUE(textLess("\x7F", "\x80"));
  EXPECT_FALSE(textLess("\xFF", "\x01"));
  // The explicit length keeps the zero byte in the view; built from the literal alone, the view
  // would be empty.
  EXPECT_TRUE(textLess(std::string_view("\0", 1), "\x01"));
  EXPECT_TRUE(textLess("", std::string_view("\0", 1)));
}

// This is not a strict weak ordering: (1,b) and (2,a) are unordered, and so are (2,a) and (1,a),
// yet (1,a) is less than (1,b). std::sort and std::stable_sort require such an ordering, so the
// result has to be defined by mergeSort's own steps.
TEST(Orders, CodedTextLessNeedsBothConditions) {
  EXPECT_TRUE(codedTextLess({1, "a"}, {2, "b"}));
  EXPECT_TRUE(codedTextLess({1, "a"}, {1, "b"}));
  EXPECT_FALSE(codedTextLess({1, "b"}, {2, "a"}));  // smaller code alone is not enough
  EXPECT_FALSE(codedTextLess({2, "a"}, {1, "b"}));  // smaller text alone is not enough
  EXPECT_FALSE(codedTextLess({1, "a"}, {1, "a"}));
}

TEST(Orders, ItemTypeAndFieldGroup) {
  EXPECT_TRUE(itemTypeLess({3, 0, "z"}, {4, 0, "a"}));
  // Text does not break a tie between equal types, which is what lets a stable sort keep their
  // label order.
  EXPECT_FALSE(itemTypeLess({4, 0, "a"}, {4, 0, "b"}));
  FieldGroup x;
  x.fields[0] = "a";
  x.fields[1] = "z";
  x.count = 2;
  FieldGroup y;
  y.fields[0] = "b";
  y.count = 1;
  EXPECT_TRUE(fieldGroupLess(x, y));
  EXPECT_FALSE(fieldGroupLess(y, x));
}

TEST(MergeSort, SortsStablyUnderAStrictOrder) {
  // Keys with many repeats; the index records the original position.
  std::vector<std::pair<int, int>> list;
  uint32_t state = 12345;
  for (int i = 0; i < 1000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so every run sorts the same
    // list.
    state = state * 1103515245u + 12345u;
    list.emplace_back(static_cast<int>((state >> 16) % 17), i);
  }
  // A stable sort by key has exactly one correct result, so std::stable_sort can serve as the
  // reference. The final comparison includes the index, so two equal keys in swapped order would
  // fail.
  std::vector<std::pair<int, int>> expected = list;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  mergeSort(list, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(list, expected);
}

TEST(MergeSort, ShortListsAreLeftAlone) {
  std::vector<int> empty;
  // A comparator that always answers true would expose any needless reordering, but with fewer
  // than two elements there is nothing to merge.
  mergeSort(empty, [](int, int) { return true; });
  EXPECT_TRUE(empty.empty());
  std::vector<int> one = {5};
  mergeSort(one, [](int, int) { return true; });
  EXPECT_EQ(one, std::vector<int>{5});
}

TEST(MergeSort, FollowsTheExactProcedureForANonStrictOrder) {
  // "always less": every merge takes the second run's element first, so each level reverses
  // the order of its runs. A different split point or merge rule gives another permutation.
  std::vector<int> list = {0, 1, 2, 3, 4};
  mergeSort(list, [](int, int) { return true; });
  // [0,1] -> [1,0]; [2,3,4]: [2] + ([3,4] -> [4,3]) -> [4,3,2]; merge -> [4,3,2,1,0].
  EXPECT_EQ(list, (std::vector<int>{4, 3, 2, 1, 0}));
  std::vector<int> three = {0, 1, 2};
  // The split is [0] and [1,2]. The second run becomes [2,1] and is then taken whole before 0.
  mergeSort(three, [](int, int) { return true; });
  EXPECT_EQ(three, (std::vector<int>{2, 1, 0}));
}

// ---- ComputeLabelFingerprint's buffer rules ---------------------------------------------------

TEST(Fingerprint, CopiesAtMost32DigitsAndNoTerminator) {
  const std::string label = LabelParts{}.encode();
  const std::string digits = kExampleFingerprint;
  // The capacities lie on both sides of 32. At 33 and 40 there would be room for a terminator, yet
  // the byte after the digits must still be '#'.
  for (const int32_t capacity : {1, 16, 31, 32, 33, 40}) {
    std::vector<char> buffer(48, '#');
    EXPECT_EQ(computeLabelFingerprint(bytes(label), size32(label), buffer.data(), capacity), 0)
        << capacity;
    const size_t copied = std::min<size_t>(32, static_cast<size_t>(capacity));
    EXPECT_EQ(std::string(buffer.data(), copied), digits.substr(0, copied)) << capacity;
    for (size_t i = copied; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << capacity << i;
  }
  // A caller who wants a C string has to zero the buffer first and leave room for a 33rd byte.
  char zeroFilled[40] = {};
  EXPECT_EQ(computeLabelFingerprint(bytes(label), size32(label), zeroFilled, 40), 0);
  EXPECT_EQ(std::string(zeroFilled), digits);
}

TEST(Fingerprint, FailuresGiveMinusOneAndWriteNothing) {
  const std::string label = LabelParts{}.encode();
  // Holds raw pointers, so the strings behind them are declared before the table and outlive it.
  // When buffer is false, a null output pointer is passed.
  struct Row {
    const uint8_t* label;
    int32_t length;
    bool buffer;
    int32_t capacity;
    const char* reason;
  };
  const std::string oneByte = hex("30");
  const std::string notALabel = "not a label at all";
  const std::vector<Row> rows = {
      {bytes(label), size32(label), true, 0, "capacity 0"},
      {bytes(label), size32(label), true, -1, "negative capacity"},
      {nullptr, size32(label), true, 33, "null label"},
      {bytes(label), size32(label), false, 33, "null buffer"},
      {bytes(oneByte), 1, true, 33, "a one-byte label"},
      {bytes(notALabel), size32(notALabel), true, 33, "bytes that are not a label"},
      {bytes(label), 105, true, 33, "label cut short"},
      {bytes(label), 0, true, 33, "length 0"},
  };
  for (const Row& row : rows) {
    char buffer[40];
    // The filler makes any write visible, including a partial one made before a failure is
    // noticed.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(
        computeLabelFingerprint(row.label, row.length, row.buffer ? buffer : nullptr, row.capacity),
        -1)
        << row.reason;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(40, '#')) << row.reason;
  }
}

TEST(Fingerprint, LabelBytesAreNotChanged) {
  LabelParts parts;
  // The texts are deliberately out of order, so sorting them in place within the label's bytes
  // would show up in the comparison.
  parts.textList = tlv(0x30, hex("0C01 'b' 0C01 'a'"));
  const std::string label = parts.encode();
  const std::string copy = label;
  char out[33] = {};
  EXPECT_EQ(computeLabelFingerprint(bytes(label), size32(label), out, 33), 0);
  EXPECT_EQ(label, copy);
}

}  // namespace
}  // namespace seclabel::label
