// SPDX-License-Identifier: Apache-2.0
#include "der/der_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "der/der_writer.h"
#include "test_printers.h"

namespace seclabel::der {
namespace {

using Bytes = std::vector<uint8_t>;

// The count is added to the head and is not a total: filled({0x04, 0x7F}, 127) gives 129 bytes,
// two of header and 127 of content.
Bytes filled(Bytes head, size_t count, uint8_t value = 0xAA) {
  head.insert(head.end(), count, value);
  return head;
}

TEST(DerStatusName, NamesEachStatusAndNothingElse) {
  EXPECT_STREQ(derStatusName(ERR_DER_FORMAT), "ERR_DER_FORMAT");
  EXPECT_STREQ(derStatusName(ERR_DER_SHORT), "ERR_DER_SHORT");
  EXPECT_STREQ(derStatusName(ERR_DER_NO_MEMORY), "ERR_DER_NO_MEMORY");
  // Apart from 0 these values lie above INT32_MAX, so they are written unsigned and cast to the
  // signed status type. 0, the success status, has no name either.
  for (const uint32_t other : {0u, 0x80010001u, 0x80000001u, 0x80020000u}) {
    EXPECT_EQ(derStatusName(static_cast<int32_t>(other)), nullptr) << std::hex << other;
  }
}

// On a failing row the two sizes are not compared, so their zeros carry no meaning.
struct HeaderRow {
  Bytes input;
  LengthRules rules;
  int32_t status;
  int64_t headerSize;     // when status is 0
  int64_t contentLength;  // when status is 0
  const char* reason;
};

// The default rules accept padded lengths and set no limit on the number of length octets.
constexpr LengthRules kAnyForm{};
// The false keeps padded lengths acceptable: 84 00 00 00 01 passes as length 1, while five length
// octets are a format error although their value is also 1.
constexpr LengthRules kFourOctets{4, false};

TEST(DerReaderHeader, ReadsOrRefusesEachLengthForm) {
  // A first length octet up to 0x7F is the length itself; above 0x80 its low seven bits count the
  // octets that follow. So 82 01 00 means 1 * 256 + 0 = 256, and the header takes 1 tag byte + 1 +
  // 2 = 4.
  const std::vector<HeaderRow> rows = {
      {{0x04, 0x00}, kAnyForm, 0, 2, 0, "short form zero"},
      {filled({0x04, 0x7F}, 127), kAnyForm, 0, 2, 127, "largest short form"},
      {{0x04, 0x80}, kAnyForm, 0, 2, 0, "0x80 alone is length 0 under any-form rules"},
      {{0x04, 0x80}, kStrictDer, ERR_DER_FORMAT, 0, 0, "0x80 alone is not minimal"},
      {{0x04, 0x81, 0x01, 0xAA}, kAnyForm, 0, 3, 1, "non-minimal long form accepted"},
      {{0x04, 0x81, 0x01, 0xAA}, kStrictDer, ERR_DER_FORMAT, 0, 0, "long form below 0x80 refused"},
      {filled({0x04, 0x81, 0x80}, 128), kStrictDer, 0, 3, 128, "minimal one-octet long form"},
      {filled({0x04, 0x82, 0x00, 0x80}, 128), kAnyForm, 0, 4, 128, "leading zero octet accepted"},
      {filled({0x04, 0x82, 0x00, 0x80}, 128), kStrictDer, ERR_DER_FORMAT, 0, 0,
       "leading zero octet refused"},
      {filled({0x04, 0x82, 0x01, 0x00}, 256), kStrictDer, 0, 4, 256, "minimal two-octet form"},
      {{0x04, 0x84, 0, 0, 0, 1, 0xAA}, kFourOctets, 0, 6, 1, "four octets within a limit of four"},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0xAA},
       kFourOctets,
       ERR_DER_FORMAT,
       0,
       0,
       "five octets over a limit of four"},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0xAA}, kAnyForm, 0, 7, 1, "five octets without a limit"},
      {{}, kAnyForm, ERR_DER_SHORT, 0, 0, "no byte at all"},
      {{0x04}, kAnyForm, ERR_DER_SHORT, 0, 0, "a tag without a length octet"},
      {{0x04, 0x02, 0xAA}, kAnyForm, ERR_DER_SHORT, 0, 0, "content passes the region's end"},
      {{0x04, 0x82, 0x01}, kAnyForm, ERR_DER_SHORT, 0, 0, "length octets pass the region's end"},
      {{0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       kAnyForm,
       ERR_DER_SHORT,
       0,
       0,
       "a 64-bit length far past the region does not overflow"},
      {{0x04, 0xFF}, kAnyForm, ERR_DER_SHORT, 0, 0, "127 length octets announced, none there"},
  };
  for (const HeaderRow& row : rows) {
    const Reader reader(row.input);
    Header header;
    // No real header has size -1, so a failed peek that wrote its output would show below.
    header.headerSize = -1;
    ASSERT_STATUS(reader.peekHeader(&header, row.rules), row.status) << row.reason;
    if (row.status == 0) {
      // The row with empty input expects a failure, so input[0] exists whenever this line runs.
      EXPECT_EQ(header.tag, row.input[0]) << row.reason;
      EXPECT_EQ(header.headerSize, row.headerSize) << row.reason;
      EXPECT_EQ(header.contentLength, row.contentLength) << row.reason;
    } else {
      EXPECT_EQ(header.headerSize, -1) << row.reason << ": a failed read leaves the output";
    }
    EXPECT_EQ(reader.position(), 0) << row.reason << ": peeking never moves";
  }
}

TEST(DerReaderEnter, ChildSharesTheRegionAndEndsAtTheElement) {
  // SEQUENCE { OCTET STRING 'AB' } followed by one byte outside the SEQUENCE.
  const Bytes input = {0x30, 0x04, 0x04, 0x02, 'A', 'B', 0xEE};
  Reader reader(input);
  Reader child;
  // The element takes 2 header bytes and 4 content bytes, so the parent lands on 6 and the child
  // covers 2 to 6. Both count from the start of the same region.
  ASSERT_EQ(reader.enter(kTagSequence, &child), 0);
  EXPECT_EQ(reader.position(), 6);
  EXPECT_EQ(child.position(), 2);
  EXPECT_EQ(child.end(), 6);
  // The child's lengths are read against the region: bytes after the element stay readable
  // through peek, and containment is the caller's test with end().
  EXPECT_EQ(child.available(), 5);
  // Offsets are relative to the child's position: 2 + 4 is index 6, the byte just after the
  // SEQUENCE.
  ASSERT_NE(child.peek(4, 1), nullptr);
  EXPECT_EQ(*child.peek(4, 1), 0xEE);
  Reader inner;
  ASSERT_EQ(child.enter(kTagOctetString, &inner), 0);
  EXPECT_EQ(inner.rest(), "AB");
  EXPECT_TRUE(child.atEnd());
}

TEST(DerReaderEnter, RegionChildCannotReachPastTheElement) {
  const Bytes input = {0x30, 0x02, 0x04, 0x03, 'A', 'B', 'C'};
  Reader reader(input);
  Reader shared;
  Reader region;
  // A copy keeps its own position, so both ways of entering start from byte 0.
  Reader copy = reader;
  ASSERT_EQ(copy.enter(kTagSequence, &shared), 0);
  ASSERT_EQ(reader.enterRegion(kTagSequence, &region), 0);
  Reader inner;
  // The inner length (3) fits the whole input but not the SEQUENCE's two content bytes.
  EXPECT_EQ(shared.enter(kTagOctetString, &inner), 0) << "the shared view checks the region";
  // The inner content starts at 4 and runs to 7, while the SEQUENCE ends at 4. A caller using
  // enter() finds such an overrun by this comparison.
  EXPECT_GT(inner.end(), shared.end());
  EXPECT_STATUS(region.enter(kTagOctetString, &inner), ERR_DER_SHORT) << "the region view does not";
  // The region view holds just the two bytes 04 03, so offset 2 is already outside it, although
  // the input goes on.
  EXPECT_EQ(region.peek(2, 1), nullptr);
  EXPECT_EQ(region.offset(), 2) << "offsets count from the outer region";
}

struct EnterRow {
  Bytes input;
  uint8_t tag;
  int32_t status;
  const char* reason;
};

TEST(DerReaderEnter, RefusesWithoutMoving) {
  const std::vector<EnterRow> rows = {
      {{}, kTagSequence, ERR_DER_SHORT, "empty input"},
      {{0x31, 0x00}, kTagSequence, ERR_DER_FORMAT, "another tag"},
      {{0x30}, kTagSequence, ERR_DER_SHORT, "tag without length"},
      {{0x30, 0x05, 0x00}, kTagSequence, ERR_DER_SHORT, "content past the end"},
  };
  for (const EnterRow& row : rows) {
    Reader reader(row.input);
    // The length 99 is a marker that is compared but not read through; a refused enter that
    // touched the child would replace it.
    Reader child(row.input.data(), 99);
    EXPECT_STATUS(reader.enter(row.tag, &child), row.status) << row.reason;
    EXPECT_EQ(reader.position(), 0) << row.reason;
    // For the empty row data() is taken to be null, and a reader over null has length 0 whatever
    // length it was given.
    EXPECT_EQ(child.end(), row.input.empty() ? 0 : 99) << row.reason << ": child unchanged";
  }
}

TEST(DerReaderBounds, PeekAndSkipStayInsideTheRegion) {
  const Bytes input = {1, 2, 3, 4};
  Reader reader(input);
  EXPECT_NE(reader.peek(0, 4), nullptr);
  EXPECT_EQ(reader.peek(0, 5), nullptr);
  EXPECT_EQ(reader.peek(4, 1), nullptr);
  EXPECT_EQ(reader.peek(-1, 1), nullptr);
  EXPECT_EQ(reader.peek(1, -1), nullptr);
  // Adding these two values would overflow a signed 64-bit integer, so the bounds check has to
  // refuse them without relying on the sum.
  EXPECT_EQ(reader.peek(INT64_MAX, INT64_MAX), nullptr);
  EXPECT_STATUS(reader.skip(5), ERR_DER_SHORT);
  EXPECT_EQ(reader.position(), 0);
  ASSERT_EQ(reader.skip(3), 0);
  // Peek offsets move with the reader: after skipping 3, offset 0 is the last byte and offset 1 is
  // out of bounds.
  EXPECT_EQ(*reader.peek(0, 1), 4);
  EXPECT_EQ(reader.peek(1, 1), nullptr);
  EXPECT_TRUE(reader.nextIs(4));
  EXPECT_FALSE(reader.nextIs(3));
  // A negative skip is refused with the same status as one that is too long, so skip() cannot
  // rewind.
  EXPECT_STATUS(reader.skip(-1), ERR_DER_SHORT);
  const Reader none(nullptr, 8);
  EXPECT_EQ(none.available(), 0);
  EXPECT_EQ(none.peek(0, 1), nullptr);
  const Reader negative(input.data(), -1);
  EXPECT_EQ(negative.available(), 0);
}

// ---- the writer ------------------------------------------------------------------------------

struct LengthRow {
  uint64_t length;
  Bytes octets;
  const char* reason;
};

TEST(DerWriterLength, WritesTheMinimalForm) {
  const std::vector<LengthRow> rows = {
      {0, {0x00}, "zero"},
      {0x7F, {0x7F}, "largest short form"},
      {0x80, {0x81, 0x80}, "smallest long form"},
      {0xFF, {0x81, 0xFF}, "largest one-octet form"},
      {0x100, {0x82, 0x01, 0x00}, "two octets"},
      {0x10000, {0x83, 0x01, 0x00, 0x00}, "three octets"},
      {0xFFFFFFFFull, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}, "four octets"},
      {1ull << 56, {0x88, 1, 0, 0, 0, 0, 0, 0, 0}, "eight octets"},
  };
  for (const LengthRow& row : rows) {
    EXPECT_EQ(encodeLength(row.length), row.octets) << row.reason;
    // What the writer writes, the strict reader reads back.
    if (row.length <= 0x10000) {
      // The round trip needs real content of the given length, so it stops at 65536 bytes; the
      // larger rows check just the length octets.
      Writer writer;
      writer.addElement(kTagOctetString, Bytes(row.length, 0x55));
      const Bytes out = writer.finish();
      Header header;
      ASSERT_EQ(Reader(out).peekHeader(&header, kStrictDer), 0) << row.reason;
      EXPECT_EQ(header.contentLength, static_cast<int64_t>(row.length)) << row.reason;
      // The header is one tag byte plus the length octets: for 0x10000 that is 1 + 4 = 5.
      EXPECT_EQ(header.headerSize, static_cast<int64_t>(1 + row.octets.size())) << row.reason;
    }
  }
}

struct NestRow {
  size_t innerLength;  // content bytes of the innermost element
  const char* reason;
};

TEST(DerWriterNesting, CloseFixesEachLength) {
  // An element's header grows with its content, and that growth counts in its parent. With 300
  // bytes the string takes 4 + 300 = 304, the SET 4 + 304 = 308, and the SEQUENCE holds 308 + 3 =
  // 311 with the INTEGER.
  const std::vector<NestRow> rows = {
      {0, "empty innermost element"},
      {0x7B, "outer element just below the long form"},
      {0x7C, "outer element just reaching the long form"},
      {300, "every level in long form"},
      {70000, "three-octet lengths"},
  };
  for (const NestRow& row : rows) {
    Writer writer;
    writer.open(kTagSequence);
    writer.open(kTagSet);
    writer.addElement(kTagUtf8String, std::string(row.innerLength, 'x'));
    EXPECT_EQ(writer.depth(), 2u);
    writer.close();
    // The SET is closed by now, so the INTEGER becomes its sibling inside the SEQUENCE.
    writer.addUint8(kTagInteger, 7);
    // The SEQUENCE is still open here; finish() closes it, which is why the depth drops from 1 to
    // 0.
    const Bytes out = writer.finish();
    EXPECT_EQ(writer.depth(), 0u);
    EXPECT_TRUE(writer.bytes().empty()) << "finish hands the bytes over";

    Reader reader(out);
    Reader sequence;
    // Strict rules make a padded length fail here, so the writer must have chosen the shortest
    // form at this level too.
    ASSERT_EQ(reader.enter(kTagSequence, &sequence, kStrictDer), 0) << row.reason;
    EXPECT_TRUE(reader.atEnd()) << row.reason;
    Reader set;
    ASSERT_EQ(sequence.enter(kTagSet, &set, kStrictDer), 0) << row.reason;
    Reader text;
    ASSERT_EQ(set.enter(kTagUtf8String, &text, kStrictDer), 0) << row.reason;
    EXPECT_EQ(text.rest(), std::string(row.innerLength, 'x')) << row.reason;
    EXPECT_TRUE(set.atEnd()) << row.reason;
    ASSERT_EQ(sequence.peek(0, 3) != nullptr, true) << row.reason;
    // The INTEGER is compared as raw bytes through peek, which does not advance, hence the
    // explicit skip(3) before atEnd().
    EXPECT_EQ(Bytes(sequence.peek(0, 3), sequence.peek(0, 3) + 3), (Bytes{0x02, 0x01, 0x07}))
        << row.reason;
    EXPECT_EQ(sequence.skip(3), 0);
    EXPECT_TRUE(sequence.atEnd()) << row.reason;
  }
}

TEST(DerWriterNesting, ElementHelperMatchesOpenAndClose) {
  Writer writer;
  writer.open(kTagOctetString);
  writer.addBytes(std::string_view("abc"));
  writer.close();
  writer.close();  // nothing open: no effect
  // Both sides should be 04 03 61 62 63; an extra close() that changed the output would break the
  // match.
  EXPECT_EQ(writer.finish(), element(kTagOctetString, std::string_view("abc")));
  EXPECT_EQ(element(kTagSequence, Bytes{}), (Bytes{0x30, 0x00}));
}

}  // namespace
}  // namespace seclabel::der
