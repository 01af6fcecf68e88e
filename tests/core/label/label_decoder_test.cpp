// SPDX-License-Identifier: Apache-2.0
#include "label/label_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "example_label.h"
#include "label/der_reader.h"
#include "label_test_util.h"
#include "test_printers.h"

namespace seclabel::label {
namespace {

using testing::bytes;
using testing::hex;
using testing::item;
using testing::itemList;
using testing::LabelParts;
using testing::size32;
using testing::tlv;

// 15 characters, which is why its length octet is 0F in the encoded rows.
const std::string kTime = "20240101080000Z";

// The record that the default LabelParts decode to. Fields not set here are expected to stay at
// their defaults. The digest is held as hex text, two characters per byte.
LabelRecord workedExampleRecord() {
  LabelRecord r;
  r.version = 1;
  r.classificationLevel = 3;
  r.timeBlock.firstTime = kTime;
  r.text1 = "A";
  r.contentDigest = std::string(64, '0');
  r.levelMask = 7;
  // A type 4 item keeps its control flags as joined digits, here 1, 0 and 1. The 0 in the middle
  // position is the item's BOOLEAN, which the example does not carry and which then counts as
  // false.
  r.items.push_back(LabelItem{4, 0, "101"});
  return r;
}

// Returns the label's size in bytes, or a negative status.
int32_t decode(const std::string& label, LabelRecord* record) {
  return parseLabel(*record, bytes(label), size32(label));
}

// ---- the worked example -----------------------------------------------------------------------

TEST(ParseLabel, WorkedExampleDecodes) {
  const std::string label = LabelParts{}.encode();
  // 104 content bytes (0x68) plus the tag and one length octet make 106. The truncation tests
  // below rely on this layout.
  ASSERT_EQ(label.size(), 106u);
  ASSERT_EQ(label.substr(0, 2), hex("3068"));
  LabelRecord record;
  EXPECT_EQ(decode(label, &record), 106);
  EXPECT_EQ(record, workedExampleRecord());
}

// The parts' defaults are the example label of tests/fixtures, so every table that changes one
// part changes that example and nothing else.
TEST(ParseLabel, DefaultPartsAreTheExampleFixture) {
  const std::span<const uint8_t> fixture = examples::exampleLabelBytes();
  const std::string example(fixture.begin(), fixture.end());
  EXPECT_EQ(LabelParts{}.encode(), example);
  LabelRecord record;
  EXPECT_EQ(decode(example, &record), 106);
  EXPECT_EQ(record, workedExampleRecord());
}

TEST(ParseLabel, BytesAfterTheLabelAreNotRead) {
  const std::string label = LabelParts{}.encode();
  // Three of these tails begin with 30, the tag an item list would have, so a decoder that looked
  // past the label's end would take them for more content.
  for (const std::string& tail :
       {hex("3000"), hex("FF"), hex("3012 3010 020104"), std::string(300, '\x30')}) {
    LabelRecord record;
    // The result is the label's own size, not the size of the buffer.
    EXPECT_EQ(decode(label + tail, &record), 106);
    EXPECT_EQ(record, workedExampleRecord());
  }
}

TEST(ParseLabel, ItemListIsOptionalAndMayBeEmpty) {
  LabelParts parts;
  // This removes the list's 20 bytes, a two-byte header and 18 of content. 106 - 20 = 86, and the
  // outer length drops from 0x68 to 0x54.
  parts.items.reset();
  const std::string without = parts.encode();
  ASSERT_EQ(without.size(), 86u);
  ASSERT_EQ(without.substr(0, 2), hex("3054"));
  LabelRecord expected = workedExampleRecord();
  expected.items.clear();

  LabelRecord record;
  EXPECT_EQ(decode(without, &record), 86);
  EXPECT_EQ(record, expected);

  // An empty list adds just its two-byte header, 86 + 2 = 88, and gives the same record as no
  // list, so the record does not tell the two apart.
  parts.items = hex("3000");
  LabelRecord empty;
  EXPECT_EQ(decode(parts.encode(), &empty), 88);
  EXPECT_EQ(empty, expected);

  // The list search stops at the label's end even when a SEQUENCE follows it.
  LabelRecord followed;
  EXPECT_EQ(decode(without + hex("3000"), &followed), 86);
  EXPECT_EQ(followed, expected);
}

TEST(ParseLabel, EveryProperPrefixFails) {
  const std::string label = LabelParts{}.encode();
  for (size_t n = 0; n < label.size(); ++n) {
    LabelRecord record;
    // Fewer than two bytes cannot hold a tag and a length octet, and parseLabel calls that a
    // format error. From two bytes on, the outer length of 104 is readable but does not fit, which
    // is a short input.
    const int32_t expected = n < 2 ? ERR_DER_FORMAT : ERR_DER_SHORT;
    EXPECT_EQ(parseLabel(record, bytes(label), static_cast<int32_t>(n)), expected) << n;
  }
}

TEST(ParseLabel, EveryTruncationWithAMatchingOuterLengthFailsButTheOneAtElement12) {
  // The outer length is rewritten to fit, so the truncation is found inside the label.
  const std::string content = LabelParts{}.content();
  for (size_t n = 0; n < content.size(); ++n) {
    const std::string label = tlv(0x30, content.substr(0, n));
    LabelRecord record;
    const int32_t result = decode(label, &record);
    // The first 84 content bytes are elements 1 to 12, the last 20 are the optional element 13. A
    // cut at 84 therefore leaves a complete label of 2 + 84 = 86 bytes, while any other cut falls
    // inside an element or before a required one.
    if (n == 84) {
      EXPECT_EQ(result, 86) << "the label without element 13";
    } else {
      // A failure is required, but which status it has is left open here.
      EXPECT_LT(result, 0) << n;
    }
  }
}

// ---- label-level rows -------------------------------------------------------------------------

struct LabelBad {
  std::string label;
  int32_t status;
  const char* reason;
};

// Applies one change to a fresh set of default parts, so the rows of a table cannot affect one
// another. Because encode() runs after the change, the outer length fits the new content and the
// fault is found inside the label.
LabelParts with(const std::function<void(LabelParts&)>& change) {
  LabelParts parts;
  change(parts);
  return parts;
}

TEST(ParseLabel, RefusesMalformedLabels) {
  const std::string example = LabelParts{}.encode();
  std::string longer = example;
  // 0x69 announces 105 content bytes where 104 follow.
  longer[1] = 0x69;
  std::string wrongOuter = example;
  wrongOuter[0] = 0x31;
  const std::vector<LabelBad> rows = {
      {"", ERR_DER_FORMAT, "length 0"},
      {hex("30"), ERR_DER_FORMAT, "length 1"},
      {wrongOuter, ERR_DER_FORMAT, "outer SET instead of SEQUENCE"},
      {longer, ERR_DER_SHORT, "outer length claims more bytes than given"},
      {hex("3081"), ERR_DER_SHORT, "outer length octet missing"},
      {hex("3000"), ERR_DER_SHORT, "empty label: version missing"},
      {with([](LabelParts& p) { p.extra = hex("0C00"); }).encode(), ERR_DER_FORMAT,
       "extra element after element 13"},
      {with([](LabelParts& p) {
         // With the list gone, the decoder looks for a SEQUENCE tag after element 12, finds 0C and
         // takes the list as absent. The label then fails because it still has bytes left.
         p.items.reset();
         p.extra = hex("0C00");
       }).encode(),
       ERR_DER_FORMAT, "element after element 12 that is not a SEQUENCE"},
      {with([](LabelParts& p) { p.version = hex("02020001"); }).encode(), ERR_DER_FORMAT,
       "version with two content bytes"},
      {with([](LabelParts& p) { p.classificationLevel = hex("0A0103"); }).encode(), ERR_DER_FORMAT,
       "classification level as ENUMERATED"},
      {with([](LabelParts& p) { p.timeBlock = hex("3100"); }).encode(), ERR_DER_FORMAT,
       "time block as SET"},
      {with([](LabelParts& p) { p.text1 = hex("0401 41"); }).encode(), ERR_DER_FORMAT,
       "text1 as OCTET STRING"},
      {with([](LabelParts& p) { p.text3.clear(); }).encode(), ERR_DER_FORMAT, "text3 missing"},
      {with([](LabelParts& p) { p.textList = hex("3102 0C00"); }).encode(), ERR_DER_FORMAT,
       "text list as SET"},
      {with([](LabelParts& p) { p.textList = hex("3002 0400"); }).encode(), ERR_DER_FORMAT,
       "text list element that is not a UTF8String"},
      {with([](LabelParts& p) { p.pairGroup = hex("3000"); }).encode(), ERR_DER_FORMAT,
       "pair group without its SET: the next byte is 0x30"},
      {with([](LabelParts& p) { p.codedGroup = hex("3002 3100"); }).encode(), ERR_DER_FORMAT,
       "coded group without kind"},
      {with([](LabelParts& p) { p.contentDigest = hex("0C00"); }).encode(), ERR_DER_FORMAT,
       "digest as UTF8String"},
      {with([](LabelParts& p) { p.levelMask = hex("020107"); }).encode(), ERR_DER_FORMAT,
       "level mask as INTEGER"},
      {with([](LabelParts& p) { p.levelMask = hex("0A020007"); }).encode(), ERR_DER_FORMAT,
       "level mask with two content bytes"},
      {with([](LabelParts& p) { p.timedEntries = hex("3100"); }).encode(), ERR_DER_FORMAT,
       "timed entries as SET"},
      {with([](LabelParts& p) { p.items = hex("3002 3000"); }).encode(), ERR_DER_SHORT,
       "empty item: its type is missing at the label's end"},
      {with([](LabelParts& p) { p.items = hex("3001 02"); }).encode(), ERR_DER_SHORT,
       "item list holding one byte"},
      // A text list whose string runs past the list's end: the string's bytes are inside the
      // label, but not inside the list.
      {with([](LabelParts& p) {
         // The list's two content bytes are just the string's header, which announces three more.
         // Those stand right after the list, at the front of the next part, so the input does not
         // run out and the status is the format error, not the short one.
         p.textList = hex("3002 0C03");
         p.pairGroup = hex("'abc'") + p.pairGroup;
       }).encode(),
       ERR_DER_FORMAT, "list element passing the end of its list"},
  };
  for (const LabelBad& row : rows) {
    // A new record for each row, since a failed decode can leave fields filled.
    LabelRecord record;
    EXPECT_STATUS(decode(row.label, &record), row.status) << row.reason;
  }
  LabelRecord record;
  // 106 is the example's true size, so the null pointer alone must cause the refusal.
  EXPECT_STATUS(parseLabel(record, nullptr, 106), ERR_DER_FORMAT) << "null bytes";
  // Treated like lengths 0 and 1 in the table. An element decoder differs here: parseTimeBlock
  // reports a single byte as short, not as a format error.
  EXPECT_STATUS(parseLabel(record, bytes(example), -1), ERR_DER_FORMAT) << "negative length";
}

TEST(ParseLabel, StatusDoesNotDependOnBytesAfterTheLabel) {
  // A label that ends after its version: what follows it in the buffer is not read, so it
  // fails the same way whether the rest of a label follows or not.
  const std::string cut = hex("3003 020101");
  // Dropping the three bytes of the version element makes the rest continue exactly where cut
  // stops, so a decoder that ignored the outer length would find valid elements.
  const std::string rest = LabelParts{}.content().substr(3);
  LabelRecord a;
  LabelRecord b;
  EXPECT_STATUS(decode(cut, &a), ERR_DER_SHORT);
  // The label has to be narrowed to its own five bytes before its elements are read. With the rest
  // of the buffer in view, the missing element would count as lying outside its parent and give
  // ERR_DER_FORMAT, as 3000 1800 does in parseTimeBlock.
  EXPECT_STATUS(decode(cut + rest, &b), ERR_DER_SHORT);
}

struct LabelGood {
  std::string label;
  std::function<void(LabelRecord&)> expect;  // changes from the worked example's record
  const char* reason;
};

TEST(ParseLabel, AcceptedVariants) {
  const std::vector<LabelGood> rows = {
      {with([](LabelParts& p) {
         // 0410 announces 16 bytes, and 16 times 0x11 renders as 32 characters '1'. The decoder
         // does not hold the digest to one length.
         p.contentDigest = hex("0410") + std::string(16, '\x11');
       }).encode(),
       [](LabelRecord& r) { r.contentDigest = std::string(32, '1'); }, "16-byte digest"},
      {with([](LabelParts& p) { p.contentDigest = hex("0400"); }).encode(),
       [](LabelRecord& r) { r.contentDigest.clear(); }, "empty digest"},
      {with([](LabelParts& p) { p.contentDigest = hex("0403 00ABFF"); }).encode(),
       [](LabelRecord& r) { r.contentDigest = "00ABFF"; }, "digest rendered upper-case"},
      {with([](LabelParts& p) { p.levelMask = hex("0A01FF"); }).encode(),
       [](LabelRecord& r) { r.levelMask = 255; }, "level mask 255"},
      {with([](LabelParts& p) {
         p.version = hex("020109");
         // FF must come out as 255; as a signed INTEGER it would be -1.
         p.classificationLevel = hex("0201FF");
       }).encode(),
       [](LabelRecord& r) {
         r.version = 9;
         r.classificationLevel = 255;
       },
       "version and level read unsigned"},
      {with([](LabelParts& p) { p.textList = hex("3008 0C0178 0C00 0C0178"); }).encode(),
       [](LabelRecord& r) {
         // The empty string keeps its place, so an index into the list matches the encoded order.
         r.textList = {"x", "", "x"};
       },
       "list keeps order and duplicates"},
      {with([](LabelParts& p) { p.text2 = hex("0C81 03 610062"); }).encode(),
       [](LabelRecord& r) { r.text2 = std::string("a\0b", 3); }, "long-form text with a zero"},
      {hex("3081 68") + LabelParts{}.content(), [](LabelRecord&) {}, "long-form outer length"},
  };
  for (const LabelGood& row : rows) {
    LabelRecord expected = workedExampleRecord();
    // The row edits the example's record, so a field the row does not name must come out as in the
    // example.
    row.expect(expected);
    LabelRecord record;
    // Each row's label must be consumed whole. In the last one the header 30 81 68 takes three
    // bytes, so the result is 3 + 104 = 107.
    EXPECT_EQ(decode(row.label, &record), size32(row.label)) << row.reason;
    EXPECT_EQ(record, expected) << row.reason;
  }
}

// Short distinct strings mark the text fields, so two fields swapped by the decoder would show up
// in the comparison.
TEST(ParseLabel, FillsEveryFieldOfARichLabel) {
  LabelParts parts;
  // Both times carry tag 18, so the second is told from the first by its place after the first
  // time and the optional code.
  parts.timeBlock = tlv(0x30, hex("1801 'f' 1206 '123456' 1801 's' 0C01 'n'"));
  parts.text1 = hex("0C02 't1'");
  parts.text2 = hex("0C02 't2'");
  parts.text3 = hex("0C02 't3'");
  // 'b' stands before 'a' so that a decoder which sorted the list would fail.
  parts.textList = tlv(0x30, hex("0C01 'b' 0C01 'a'"));
  // The SET holds the pairs, and the note follows it inside the group's SEQUENCE. A pair of two
  // empty strings must still produce an entry.
  parts.pairGroup =
      tlv(0x30, tlv(0x31, hex("3006 0C01 'p' 0C01 'q' 3004 0C00 0C00")) + hex("0C02 'pn'"));
  // The kind is an ENUMERATED (0A) and the entry's code an INTEGER (02); the decoders do not
  // accept one for the other.
  parts.codedGroup = tlv(0x30, hex("0A0109") + tlv(0x31, hex("3006 020102 0C01 'c'")));
  // The first entry has all three optional parts after its code: extra code, time block and note.
  // The second has none of them, and with empty time and text its code 7 is all that differs from
  // a default entry.
  parts.timedEntries = tlv(0x30, tlv(0x30, hex("1802 'ts' 0C02 'tx' 020105 020106") +
                                               hex("3003 1801 'u'") + hex("0C02 'no'")) +
                                     tlv(0x30, hex("1800 0C00 020107")));
  // The type decides how the wrapper's content becomes text: 1 and 5 give the inner string, 2 and
  // 3 a decimal number (2C is 44, 012C is 300), 6 and 124 the raw bytes. The last item is spelled
  // out because it has a BOOLEAN between type and wrapper.
  parts.items = itemList({item(1, hex("0402 'o1'")), item(2, hex("02012C")),
                          item(3, hex("0202012C")), item(5, hex("0C02 'u5'")), item(124, "b/2;a/1"),
                          tlv(0x30, hex("020106 0101FF 0401 'z'"))});
  LabelRecord expected;
  expected.version = 1;
  expected.classificationLevel = 3;
  expected.timeBlock = {"f", "123456", "s", "n"};
  expected.text1 = "t1";
  expected.text2 = "t2";
  expected.text3 = "t3";
  expected.textList = {"b", "a"};
  expected.pairGroup.pairs = {{"p", "q"}, {"", ""}};
  expected.pairGroup.note = "pn";
  expected.codedGroup.kind = 9;
  expected.codedGroup.entries = {{2, "c"}};
  expected.contentDigest = std::string(64, '0');
  expected.levelMask = 7;
  TimedEntry first;
  first.time = "ts";
  first.text = "tx";
  first.code = 5;
  first.extraCode = 6;
  first.timeBlock.firstTime = "u";
  first.note = "no";
  TimedEntry second;
  second.code = 7;
  expected.timedEntries = {first, second};
  expected.items = {{1, 0, "o1"}, {2, 0, "44"},        {3, 0, "300"},
                    {5, 0, "u5"}, {124, 0, "b/2;a/1"}, {6, 1, "z"}};
  // The parts add up to more than 127 content bytes, so the outer length needs the long form here.
  const std::string label = parts.encode();
  LabelRecord record;
  EXPECT_EQ(decode(label, &record), size32(label));
  EXPECT_EQ(record, expected);
}

// The second entry's code is an ENUMERATED, so decoding stops there, after elements 1 to 11 and
// the first entry. parseLabel fills the caller's record as it goes and does not undo that.
TEST(ParseLabel, FailureKeepsWhatWasDecodedBefore) {
  LabelParts parts;
  parts.timedEntries =
      tlv(0x30, tlv(0x30, hex("1800 0C01 'k' 020101")) + tlv(0x30, hex("1800 0C00 0A0101")));
  const std::string label = parts.encode();
  LabelRecord record;
  EXPECT_STATUS(decode(label, &record), ERR_DER_FORMAT);
  EXPECT_EQ(record.levelMask, 7u);
  // The failed entry is not added, not even in part. The size is asserted because the next line
  // indexes the vector.
  ASSERT_EQ(record.timedEntries.size(), 1u);
  EXPECT_EQ(record.timedEntries[0].text, "k");
  // The item list comes after the timed entries and has not been reached.
  EXPECT_TRUE(record.items.empty());

  auto sentinel = std::make_unique<LabelRecord>();
  sentinel->text1 = "sentinel";
  LabelRecord* const before = sentinel.get();
  EXPECT_STATUS(parseLabelToNew(sentinel, bytes(label), size32(label)), ERR_DER_FORMAT);
  // The same address rules out a replaced record, and the text below rules out one overwritten in
  // place. Unlike parseLabel, this function shows its caller nothing of a failed decode.
  EXPECT_EQ(sentinel.get(), before);
  EXPECT_EQ(sentinel->text1, "sentinel");
}

TEST(ParseLabelToNew, GivesANewRecordOnSuccessOnly) {
  // Two more bytes follow the label, so 108 go in and 106 come back.
  const std::string label = LabelParts{}.encode() + hex("3000");
  std::unique_ptr<LabelRecord> out;
  EXPECT_EQ(parseLabelToNew(out, bytes(label), size32(label)), 106);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, workedExampleRecord());

  std::unique_ptr<LabelRecord> none;
  EXPECT_STATUS(parseLabelToNew(none, bytes(label), 1), ERR_DER_FORMAT);
  EXPECT_EQ(none, nullptr);
  // One byte less than the label's 106, so the outer length no longer fits; length 1 above fails
  // earlier, for lack of a header.
  EXPECT_STATUS(parseLabelToNew(none, bytes(label), 105), ERR_DER_SHORT);
  EXPECT_EQ(none, nullptr);
}

// ---- element decoders -------------------------------------------------------------------------

template <typename Part>
struct Good {
  std::string input;
  // Size of the element alone, which is less than the input when more bytes follow.
  int32_t size;
  Part expected;
  const char* reason;
};

struct Bad {
  std::string input;
  int32_t status;
  const char* reason;
};

// The signature the element decoders share: fill the part from bytes and a count, return a size or
// a status. It lets one pair of templates serve all the element types below.
template <typename Part>
using Decoder = int32_t (*)(Part&, const uint8_t*, int32_t);

template <typename Part>
void checkGood(Decoder<Part> decoder, const std::vector<Good<Part>>& rows) {
  for (const Good<Part>& row : rows) {
    // Value-initialized for each row, so a part the input lacks is compared with its default and
    // nothing carries over from the row before.
    Part part{};
    EXPECT_EQ(decoder(part, bytes(row.input), size32(row.input)), row.size) << row.reason;
    EXPECT_EQ(part, row.expected) << row.reason;
  }
}

template <typename Part>
void checkBad(Decoder<Part> decoder, const std::vector<Bad>& rows) {
  // A refused input is judged by its status alone; what the decoder left in the part is not
  // compared.
  for (const Bad& row : rows) {
    Part part{};
    EXPECT_STATUS(decoder(part, bytes(row.input), size32(row.input)), row.status) << row.reason;
  }
}

// The first time is required. Code, second time and note are optional, told apart by their tags
// 12, 18 and 0C in that order, and an absent one leaves an empty string. In the second row 17
// bytes of time and 8 of code make a block of 25 (0x19), so the size is 27.
TEST(ParseTimeBlock, Good) {
  // The inner quotes make hex() take the text as characters, so it can be joined with hex digits.
  const std::string t = "'20240101080000Z'";
  checkGood<TimeBlock>(
      parseTimeBlock,
      {
          {hex("3011 180F" + t), 19, {kTime, "", "", ""}, "first time only"},
          {hex("3019 180F" + t + "1206 'ABCDEF'"),
           27,
           {kTime, "ABCDEF", "", ""},
           "six-character code, never checked for digits"},
          {hex("3007 1801 'f' 1802 'ss'"), 9, {"f", "", "ss", ""}, "second time without a code"},
          {hex("3006 1800 0C81 01 'n'"), 8, {"", "", "", "n"}, "long-form note"},
          {hex("3014 1801 'f' 1206 '123456' 1802 'ss' 0C03 'nnn'"),
           22,
           {"f", "123456", "ss", "nnn"},
           "all four"},
          {hex("3002 1800 FFFF"), 4, {}, "bytes after the block are not read"},
      });
}

// Where the bytes end decides the status. 3000 alone is short, but 3000 1800 is a format error,
// because a time exists outside the block. In the same way a note 0C02 'no' that crosses the block
// end is a format error, while 0C05 at the end of the input is short. In the last row the code
// stands after the note, where it is no longer looked for, and is left over.
TEST(ParseTimeBlock, Bad) {
  checkBad<TimeBlock>(
      parseTimeBlock,
      {
          {hex("30"), ERR_DER_SHORT, "one byte"},
          {"", ERR_DER_SHORT, "no byte"},
          {hex("3100"), ERR_DER_FORMAT, "SET"},
          {hex("3005 1800"), ERR_DER_SHORT, "block passes the input end"},
          {hex("3000"), ERR_DER_SHORT, "empty block: first time missing at the input end"},
          {hex("3000 1800"), ERR_DER_FORMAT, "empty block: a time after it is not inside"},
          {hex("3002 0C00"), ERR_DER_FORMAT, "first time missing"},
          {hex("3004 1881 01 'x'"), ERR_DER_FORMAT, "first time in long form"},
          {hex("3003 1802 'x' 'y'"), ERR_DER_FORMAT, "first time passes the block end"},
          {hex("3009 1800 1205 '12345'"), ERR_DER_FORMAT, "five-character code"},
          {hex("3006 1800 1206 '12' '3456'"), ERR_DER_FORMAT, "code passes the block end"},
          {hex("3006 1800 1881 01 'x'"), ERR_DER_FORMAT, "second time in long form"},
          {hex("3004 1800 0C02 'no'"), ERR_DER_FORMAT, "note passes the block end"},
          {hex("3004 1800 0C05"), ERR_DER_SHORT, "note passes the input end"},
          {hex("3003 1800 05"), ERR_DER_FORMAT, "byte left over"},
          {hex("300C 1800 0C00 1206 '123456'"), ERR_DER_FORMAT, "note before code: out of order"},
      });
}

// A pair need not fill its SEQUENCE, as reading stops after the second string. The size still
// covers the whole element, 2 + 3 * 3 = 11 with a third string, so a caller lands on the next
// element.
TEST(ParseTextPair, Good) {
  checkGood<TextPair>(
      parseTextPair,
      {
          {hex("3006 0C01 'a' 0C01 'b'"), 8, {"a", "b"}, "two strings"},
          {hex("3004 0C00 0C00"), 6, {"", ""}, "two empty strings"},
          {hex("3009 0C01 'a' 0C01 'b' 0C01 'c'"), 11, {"a", "b"}, "a third string is skipped"},
          {hex("3007 0C01 'a' 0C01 'b' FF"),
           9,
           {"a", "b"},
           "any byte after the second string is skipped"},
      });
}

// Both strings must lie inside the pair. In 3003 0C01 'a' 0C01 'b' the second is well formed but
// starts at offset 5, where the pair ends.
TEST(ParseTextPair, Bad) {
  checkBad<TextPair>(
      parseTextPair,
      {
          {hex("30"), ERR_DER_SHORT, "one byte"},
          {hex("3106 0C01 'a' 0C01 'b'"), ERR_DER_FORMAT, "SET"},
          {hex("3003 0C01 'a'"), ERR_DER_SHORT, "second string missing at the input end"},
          {hex("3006 0401 'a' 0C01 'b'"), ERR_DER_FORMAT, "first is an OCTET STRING"},
          {hex("3003 0C01 'a' 0C01 'b'"), ERR_DER_FORMAT, "second string lies after the pair"},
          {hex("3005 0C01 'a' 0C02 'b' 'c'"), ERR_DER_FORMAT, "second string passes the pair end"},
      });
}

// The SET is required even when empty; the note after it is optional. In the last row two equal
// pairs of 7 bytes fill the SET's 14 (0x0E), and both are kept.
TEST(ParsePairGroup, Good) {
  checkGood<PairGroup>(parsePairGroup,
                       {
                           {hex("3002 3100"), 4, {}, "no pairs"},
                           {hex("3009 3107 3005 0C01 'x' 0C00"), 11, {{{"x", ""}}, ""}, "one pair"},
                           {hex("3005 3100 0C01 'n'"), 7, {{}, "n"}, "note"},
                           {hex("3010 310E 3005 0C01 'b' 0C00 3005 0C01 'b' 0C00"),
                            18,
                            {{{"b", ""}, {"b", ""}}, ""},
                            "duplicates kept, unsorted SET accepted"},
                       });
}

// In the last row the SET's four bytes are 30 05 0C 00, but the pair needs seven. Its other three,
// 0C 01 'X', lie where a note is looked for. The pair has to be refused; resuming at the SET's end
// would read those bytes first as pair text and again as a note.
TEST(ParsePairGroup, Bad) {
  checkBad<PairGroup>(
      parsePairGroup,
      {
          {hex("3002 0C00"), ERR_DER_FORMAT, "SET missing"},
          {hex("3002 3000"), ERR_DER_FORMAT, "SEQUENCE instead of SET"},
          {hex("3004 3102 0C00"), ERR_DER_FORMAT, "SET of strings, not pairs"},
          {hex("3003 3100 05"), ERR_DER_FORMAT, "byte left over"},
          {hex("3006 3100 0C00 0C00"), ERR_DER_FORMAT, "two notes"},
          {hex("3009 3104 3005 0C01 'x' 0C00"), ERR_DER_FORMAT, "pair passes the end of its SET"},
          // Read from the SET's end, the pair's last bytes would also make a
          // valid note: the same bytes must not serve twice.
          {hex("3009 3104 3005 0C00 0C01 'X'"), ERR_DER_FORMAT,
           "pair passes the end of its SET into what looks like a note"},
      });
}

TEST(ParseCodedText, Good) {
  checkGood<CodedText>(parseCodedText,
                       {
                           {hex("3006 020102 0C01 'a'"), 8, {2, "a"}, "code and text"},
                           {hex("3005 0201FF 0C00"), 7, {255, ""}, "code read unsigned"},
                       });
}

// Unlike a text pair, a coded text must be filled exactly, so one byte after the string is
// refused. In the last row the string lies behind the element's three bytes, and since the input
// goes on, that is a format error.
TEST(ParseCodedText, Bad) {
  checkBad<CodedText>(parseCodedText,
                      {
                          {hex("3007 020102 0C01 'a' 00"), ERR_DER_FORMAT, "byte left over"},
                          {hex("3006 02020002 0C00"), ERR_DER_FORMAT, "two-byte code"},
                          {hex("3005 0A0102 0C00"), ERR_DER_FORMAT, "code as ENUMERATED"},
                          {hex("3003 020102"), ERR_DER_SHORT, "text missing at the input end"},
                          {hex("3003 020102 0C00"), ERR_DER_FORMAT, "text after the element"},
                      });
}

// Both parts are required, the SET even without entries. The last row has codes 2 and 1 in that
// order, which sorting would reverse.
TEST(ParseCodedGroup, Good) {
  checkGood<CodedGroup>(parseCodedGroup,
                        {
                            {hex("3005 0A0100 3100"), 7, {0, {}}, "kind 0, no entries"},
                            {hex("3005 0A01FF 3100"), 7, {255, {}}, "kind read unsigned"},
                            {hex("3013 0A0101 310E 3005 020102 0C00 3005 020101 0C00"),
                             21,
                             {1, {{2, ""}, {1, ""}}},
                             "entries kept in DER order"},
                        });
}

// A refusal inside one entry fails the whole group: 3002 0C00 has a string where the entry's
// INTEGER code is due.
TEST(ParseCodedGroup, Bad) {
  checkBad<CodedGroup>(
      parseCodedGroup,
      {
          {hex("3005 020100 3100"), ERR_DER_FORMAT, "kind as INTEGER"},
          {hex("3003 0A0100"), ERR_DER_SHORT, "SET missing at input end"},
          {hex("3005 0A0100 3000"), ERR_DER_FORMAT, "SEQUENCE instead of SET"},
          {hex("3006 0A0100 3100 00"), ERR_DER_FORMAT, "byte left over"},
          {hex("3009 0A0100 3104 3002 0C00"), ERR_DER_FORMAT, "entry without code"},
      });
}

// Builds an expected entry. The default arguments equal what absent optional parts decode to, so a
// row names just the parts it encodes.
TimedEntry entry(std::string time, std::string text, uint8_t code, uint8_t extra = 0,
                 TimeBlock block = {}, std::string note = "") {
  TimedEntry e;
  e.time = std::move(time);
  e.text = std::move(text);
  e.code = code;
  e.extraCode = extra;
  e.timeBlock = std::move(block);
  e.note = std::move(note);
  return e;
}

// After the code, the next tag selects the optional part: 02 the extra code, 30 the time block, 0C
// the note. 02 FF 09 counts as three bytes whatever its length octet says, so that entry's content
// is 3 + 2 + 3 + 3 = 11 (0x0B).
TEST(ParseTimedEntry, Good) {
  checkGood<TimedEntry>(
      parseTimedEntry,
      {
          {hex("3008 1801 't' 0C00 020105"), 10, entry("t", "", 5), "required parts only"},
          {hex("300B 1801 't' 0C00 020105 020109"), 13, entry("t", "", 5, 9), "extra code"},
          {hex("300B 1801 't' 0C00 020105 02FF09"), 13, entry("t", "", 5, 9),
           "extra code's length octet is not examined"},
          {hex("300D 1801 't' 0C00 020105 3003 1801 'u'"), 15,
           entry("t", "", 5, 0, {"u", "", "", ""}), "time block"},
          {hex("300B 1801 't' 0C00 020105 0C01 'n'"), 13, entry("t", "", 5, 0, {}, "n"), "note"},
          {hex("3014 1801 't' 0C01 'x' 020105 020106 3003 1801 'u' 0C01 'n'"), 22,
           entry("t", "x", 5, 6, {"u", "", "", ""}, "n"), "everything"},
      });
}

// The first row shows the other side of the unchecked length octet: of 02 02 00 09 the decoder
// takes 02 02 00, and the 09 left over keeps the entry from being filled. A tag no optional part
// claims, such as 31, ends the same way.
TEST(ParseTimedEntry, Bad) {
  checkBad<TimedEntry>(
      parseTimedEntry,
      {
          {hex("300C 1801 't' 0C00 020105 02020009"), ERR_DER_FORMAT,
           "two-byte extra code is taken as three bytes; the entry no longer fills"},
          {hex("3009 1881 01 't' 0C00 020105"), ERR_DER_FORMAT, "time in long form"},
          {hex("3001 1801 't' 0C00 020105"), ERR_DER_FORMAT, "time passes the entry end"},
          {hex("3005 1801 't' 0C00"), ERR_DER_SHORT, "code missing at input end"},
          {hex("3008 1801 't' 0C00 0A0105"), ERR_DER_FORMAT, "code as ENUMERATED"},
          {hex("3006 1801 't' 020105"), ERR_DER_FORMAT, "text missing"},
          {hex("300A 1801 't' 0C00 020105 0C02 'no'"), ERR_DER_FORMAT, "note passes the entry end"},
          {hex("3009 1801 't' 0C00 020105 FF"), ERR_DER_FORMAT, "byte left over"},
          {hex("300C 1801 't' 0C00 020105 3102 1800"), ERR_DER_FORMAT,
           "a SET where the time block could be"},
      });
}

// For type 4 the flags [0], [1] and [2] are looked for in that order, a missing one counts as 0,
// and the decimal values are joined without a separator: 1, 12 and 0 give 1120. In the
// out-of-order row [1] stands first, which settles [0] as 0; then 80 stands where [2] is due, so
// the text is 010.
TEST(ParseLabelItem, Good) {
  // Types without a form of their own, such as 0, 6 and 200, keep the wrapper's bytes unchanged.
  // For type 200 that includes the inner header 04 03, which type 1 would strip.
  checkGood<LabelItem>(
      parseLabelItem,
      {
          {hex("3010 020104 040B 3009 800101 810100 820101"),
           18,
           {4, 0, "101"},
           "control flags 1, 0, 1"},
          {hex("300A 020104 0405 3003 820101"), 12, {4, 0, "001"}, "only flag [2]"},
          {hex("300A 020104 0405 3003 800105"), 12, {4, 0, "500"}, "only flag [0]"},
          {hex("300D 020104 0408 3006 800105 820107"),
           15,
           {4, 0, "507"},
           "flag [1] absent gives 0 in the middle"},
          {hex("300D 020104 0408 3006 810101 800101"),
           15,
           {4, 0, "010"},
           "out-of-order [0] is ignored"},
          {hex("3010 020104 040B 3009 800101 81010C 820100"), 18, {4, 0, "1120"}, "flags 1, 12, 0"},
          {hex("3010 020104 040B 3009 8001FF 8101FF 8201FF"),
           18,
           {4, 0, "255255255"},
           "largest flags"},
          {hex("3007 020104 0402 3000"), 9, {4, 0, "000"}, "no flags"},
          {hex("300B 020104 0406 3003 800101 FF"),
           13,
           {4, 0, "100"},
           "bytes after the SEQUENCE inside the wrapper are ignored"},
          {hex("300B 020104 0406 3004 800101 FF"),
           13,
           {4, 0, "100"},
           "bytes after the flags inside the SEQUENCE are ignored"},
          {hex("300A 020101 0405 0403 'abc'"), 12, {1, 0, "abc"}, "type 1"},
          {hex("300B 020101 0406 048103 'abc'"), 13, {1, 0, "abc"}, "type 1, long form"},
          {hex("300B 020101 0406 0403 'abc' 00"),
           13,
           {1, 0, "abc"},
           "type 1, trailing byte in the wrapper"},
          {hex("3009 020102 0404 0202012C"), 11, {2, 0, "300"}, "type 2: 300"},
          {hex("3008 020102 0403 020100"), 10, {2, 0, "0"}, "type 2: 0"},
          {hex("3008 020102 0403 0201FF"), 10, {2, 0, "255"}, "type 2: read unsigned"},
          {hex("300A 020103 0405 0203FFFFFF"), 12, {3, 0, "16777215"}, "type 3"},
          {hex("3009 020102 0404 020105 FF"),
           11,
           {2, 0, "5"},
           "type 2, trailing byte in the wrapper"},
          {hex("300A 020105 0405 0C03 'abc'"), 12, {5, 0, "abc"}, "type 5"},
          {hex("3008 020106 0403 'abc'"), 10, {6, 0, "abc"}, "type 6: raw bytes"},
          {hex("300A 0201C8 0405 0403 'abc'"),
           12,
           {200, 0,
            std::string("\x04\x03"
                        "abc")},
           "type 200: the wrapper content unchanged"},
          {hex("3008 020100 0403 'abc'"), 10, {0, 0, "abc"}, "type 0: raw"},
          {hex("3005 020106 0400"), 7, {6, 0, ""}, "type 6, empty wrapper"},
          {hex("300B 02017C 0101FF 0403 'a;b'"), 13, {124, 1, "a;b"}, "BOOLEAN 0xFF"},
          {hex("300B 02017E 010101 0403 'zzz'"), 13, {126, 0, "zzz"}, "BOOLEAN 0x01 is false"},
      });
}

// The wrapper's content is read as a region of its own, so an inner element that crosses the
// wrapper's end is short even when the input goes on. Crossing the end of the SEQUENCE inside that
// region, as 3002 800105 does, is a format error, and so is a wrapper that passes the item's end.
TEST(ParseLabelItem, Bad) {
  // Leftover bytes are tolerated inside the wrapper, but not between the wrapper and the end of
  // the item.
  checkBad<LabelItem>(
      parseLabelItem,
      {
          {hex("300B 020102 0406 020400000001"), ERR_DER_FORMAT, "type 2, four content bytes"},
          {hex("3007 020102 0402 0200"), ERR_DER_FORMAT, "type 2, no content bytes"},
          {hex("3008 020103 0403 0A0101"), ERR_DER_FORMAT, "type 3, wrong tag"},
          {hex("3005 020102 0400"), ERR_DER_SHORT, "type 2, empty wrapper"},
          {hex("3009 020101 0404 0C02 'ab'"), ERR_DER_FORMAT, "type 1, not an OCTET STRING"},
          {hex("3009 020101 0404 0405 'ab'") + "cde", ERR_DER_SHORT,
           "type 1, inner element passes the wrapper though the input goes on"},
          {hex("3009 020105 0404 0402 'ab'"), ERR_DER_FORMAT, "type 5, not a UTF8String"},
          {hex("3007 020104 0402 3100"), ERR_DER_FORMAT, "type 4, SET"},
          {hex("300B 020104 0406 3004 80020001"), ERR_DER_FORMAT,
           "type 4, flag with two content bytes"},
          {hex("3009 020104 0404 3002 8001") + hex("05"), ERR_DER_SHORT,
           "type 4, flag content beyond the wrapper though the input goes on"},
          {hex("300A 020104 0405 3002 800105"), ERR_DER_FORMAT,
           "type 4, flag passes the end of its SEQUENCE"},
          {hex("300A 020104 0405 3005 800101"), ERR_DER_SHORT,
           "type 4, SEQUENCE passes the wrapper"},
          {hex("3009 020106 010200FF 0400"), ERR_DER_FORMAT, "BOOLEAN with two content bytes"},
          {hex("3003 020106"), ERR_DER_SHORT, "wrapper missing at input end"},
          {hex("3005 020106 0C00"), ERR_DER_FORMAT, "wrapper as UTF8String"},
          {hex("3006 020106 0400 00"), ERR_DER_FORMAT, "byte left over after the wrapper"},
          {hex("3004 020106 0401 'a'"), ERR_DER_FORMAT, "wrapper passes the item end"},
          {hex("3005 0A0106 0400"), ERR_DER_FORMAT, "type as ENUMERATED"},
          {hex("3106 020106 0401 'a'"), ERR_DER_FORMAT, "SET"},
          {hex("30"), ERR_DER_SHORT, "one byte"},
      });
}

}  // namespace
}  // namespace seclabel::label
