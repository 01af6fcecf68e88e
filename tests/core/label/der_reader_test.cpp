// SPDX-License-Identifier: Apache-2.0
#include "label/der_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "label_test_util.h"
#include "test_printers.h"

namespace seclabel::label {
namespace {

using testing::bytes;
using testing::hex;
using testing::size32;

// The readers return sizes and statuses through one int32_t, so a status has to be negative to be
// told from a size. 0x80010000 becomes negative because its top bit is set.
TEST(DerStatus, ValuesAreNegativeAndDistinct) {
  EXPECT_EQ(ERR_DER_FORMAT, static_cast<int32_t>(0x80010000u));
  EXPECT_EQ(ERR_DER_SHORT, static_cast<int32_t>(0x80010003u));
  for (const int32_t status : {ERR_DER_FORMAT, ERR_DER_SHORT, ERR_DER_NO_MEMORY}) {
    EXPECT_LT(status, 0);
    for (const uint32_t other :
         {0u, 1u, 0x80000001u, 0x80000002u, 0x80000005u, 0x80000101u, 0x80000102u, 0x80000103u}) {
      EXPECT_NE(status, static_cast<int32_t>(other));
    }
    // Together with the check for a negative value, this keeps each status, seen unsigned, between
    // 0x80000000 and 0x8001FFFF.
    EXPECT_LT(static_cast<uint32_t>(status), 0x80020000u);
  }
  // The two statuses above are tied to exact numbers; this one just has to differ from them.
  EXPECT_NE(ERR_DER_NO_MEMORY, ERR_DER_FORMAT);
  EXPECT_NE(ERR_DER_NO_MEMORY, ERR_DER_SHORT);
}

// ---- derReadLength ----------------------------------------------------------------------------

struct LengthGood {
  std::string input;
  int32_t length;  // L
  // Counts the first length octet too: 84 00000001 has five. The function hands it back through
  // count.
  int32_t octets;  // n
  const char* reason;
};

// An accepted element takes 1 + n + L bytes, one of them the tag. For 0C 81 05 and five content
// bytes that is 1 + 2 + 5 = 8, the whole input, so an exact fit is accepted.
TEST(DerReadLength, ReadsEveryAcceptedForm) {
  const std::vector<LengthGood> rows = {
      {hex("0C00"), 0, 1, "short form zero"},
      {hex("0C05 0102030405"), 5, 1, "short form"},
      {hex("0C7F") + std::string(127, 'x'), 127, 1, "largest short form"},
      {hex("0C80"), 0, 1, "0x80 alone: long form with no octets is length 0"},
      {hex("0C8105 0102030405"), 5, 2, "non-minimal long form accepted"},
      {hex("0C8180") + std::string(128, 'x'), 128, 2, "one length octet"},
      {hex("308200 03 AABBCC"), 3, 3, "two length octets, leading zero"},
      {hex("3084 00000001 AA"), 1, 5, "four length octets"},
      {hex("0485 0000000001 AA"), 1, 6, "five length octets are read like any other count"},
      {hex("04FF") + std::string(127, '\0'), 0, 128, "127 length octets of zero"},
      {hex("0C01 41 FFFF"), 1, 1, "bytes after the element do not matter"},
      {hex("FF00"), 0, 1, "the tag byte is not examined"},
  };
  for (const LengthGood& row : rows) {
    // count works both ways: it goes in as the number of bytes available and comes out as the
    // number of length octets, so it has to be set again for each row.
    int32_t count = size32(row.input);
    EXPECT_EQ(derReadLength(bytes(row.input), count), row.length) << row.reason;
    EXPECT_EQ(count, row.octets) << row.reason;
  }
}

struct LengthBad {
  std::string input;
  // Passed as the bytes available in place of the real input size, so that a row can state fewer
  // bytes than exist, or a negative number.
  int32_t count;
  const char* reason;
};

// The rows run out of bytes either in the length octets (30 82 01 lacks one) or in the content.
// Very wide lengths must not wrap into a small one that seems to fit: in 64 bits, 01 followed by
// eight zero octets would become 0.
TEST(DerReadLength, FailsShortWhenTheElementDoesNotFit) {
  const std::vector<LengthBad> rows = {
      {"", 0, "nothing available"},
      {hex("0C"), 1, "one byte available"},
      {hex("0C00"), 1, "count below the bytes present"},
      {hex("0C00"), -5, "negative count"},
      {hex("308201"), 3, "second length octet beyond the input"},
      {hex("3081"), 2, "length octet beyond the input"},
      {hex("04050102"), 4, "content passes the end"},
      {hex("0C8105 01020304"), 7, "long-form content passes the end"},
      {hex("3084 80000000"), 6, "2^31 content bytes never fit"},
      {hex("3084 FFFFFFFF"), 6, "2^32 - 1 content bytes"},
      {hex("3088 FFFFFFFFFFFFFFFF 00"), 11, "a length too large for any integer"},
      {hex("3089 010000000000000000"), 11, "nine octets, a value above 2^64"},
      {hex("30FF") + std::string(126, '\0'), 128, "127 announced octets, 126 present"},
  };
  for (const LengthBad& row : rows) {
    int32_t count = row.count;
    EXPECT_STATUS(derReadLength(bytes(row.input), count), ERR_DER_SHORT) << row.reason;
    EXPECT_EQ(count, row.count) << row.reason << ": count changed on failure";
  }
  // The count is positive, so the null pointer alone must cause the failure.
  int32_t count = 10;
  EXPECT_STATUS(derReadLength(nullptr, count), ERR_DER_SHORT) << "null bytes";
}

TEST(DerReadLength, HugeLengthFailsWhateverTheCount) {
  // Only the six bytes present are looked at: the count is the largest there is.
  const std::string input = hex("3084 80000000");
  // The announced 2^31 content bytes are one more than INT32_MAX, so no count can cover them. The
  // refusal must come from comparing numbers, since the buffer ends after six bytes.
  int32_t count = INT32_MAX;
  EXPECT_STATUS(derReadLength(bytes(input), count), ERR_DER_SHORT);
}

// ---- derReadUtf8String ------------------------------------------------------------------------

struct Utf8Row {
  std::string input;
  int32_t result;  // size or status
  // Rows for failing input leave this empty, and it is not compared there.
  std::string text;
  const char* reason;
};

// The result covers one element, so a caller can step over it to the next: 0C 01 41 0C 01 42 gives
// 3, the offset of the second string.
TEST(DerReadUtf8String, ReadsContentBytesAsTheyAre) {
  const std::vector<Utf8Row> rows = {
      {hex("0C00"), 2, "", "empty text"},
      {hex("0C80"), 2, "", "empty text, long form with no octets"},
      {hex("0C8105 'hello'"), 8, "hello", "non-minimal long form"},
      {hex("0C03 00FF41"), 5,
       std::string("\0\xFF"
                   "A",
                   3),
       "any byte, zero included, no UTF-8 check"},
      {hex("0C01 41 0C01 42"), 3, "A", "stops at its own end"},
      {hex("0C8200 03 'abc'"), 7, "abc", "two length octets"},
  };
  for (const Utf8Row& row : rows) {
    // A start value that is not empty lets the rows with empty text prove that old content is
    // replaced.
    std::string text = "previous";
    EXPECT_EQ(derReadUtf8String(text, bytes(row.input), size32(row.input)), row.result)
        << row.reason;
    EXPECT_EQ(text, row.text) << row.reason;
  }
}

// The tag is checked before the length is read. 0D alone lacks a length octet too, yet it reports
// the format error.
TEST(DerReadUtf8String, FailsAndLeavesTheTextUnchanged) {
  const std::vector<Utf8Row> rows = {
      {"", ERR_DER_SHORT, "", "no byte available"},
      {hex("0C"), ERR_DER_SHORT, "", "no length octet"},
      {hex("0D"), ERR_DER_FORMAT, "", "wrong tag is found before the length is missed"},
      {hex("0D00"), ERR_DER_FORMAT, "", "wrong tag"},
      {hex("0400"), ERR_DER_FORMAT, "", "an OCTET STRING is not a UTF8String"},
      {hex("0C05 4142"), ERR_DER_SHORT, "", "content passes the end"},
      {hex("0C8200"), ERR_DER_SHORT, "", "length octets pass the end"},
  };
  for (const Utf8Row& row : rows) {
    std::string text = "previous";
    EXPECT_EQ(derReadUtf8String(text, bytes(row.input), size32(row.input)), row.result)
        << row.reason;
    EXPECT_EQ(text, "previous") << row.reason;
  }
}

// ---- fixed-form readers -----------------------------------------------------------------------

enum class Form { kInteger, kEnumerated, kBoolean, kFlag1, kLoose, kTime, kNumeric, kDecimal };

// Runs one reader over a region holding `input`; the value is rendered as text. Returns the
// status; on success `size` is how far the reader moved.
int32_t readForm(Form form, const std::string& input, std::string* value, int64_t* size) {
  // The reader starts at position 0 of its region, so its final position equals the bytes
  // consumed.
  DerReader reader(bytes(input), size32(input));
  uint8_t byte = 0;
  int32_t flag = 0;
  std::string text = "unchanged";
  int32_t status = 0;
  switch (form) {
    case Form::kInteger:
      status = reader.readUint8(kTagInteger, &byte);
      // to_string renders the uint8_t as a number, not a character. It runs after a failure too,
      // so an untouched byte shows as 0.
      text = std::to_string(byte);
      break;
    case Form::kEnumerated:
      status = reader.readUint8(kTagEnumerated, &byte);
      text = std::to_string(byte);
      break;
    case Form::kBoolean:
      // readBoolean stores 0 or 1, so a 7 that survives shows that nothing was written.
      flag = 7;
      status = reader.readBoolean(&flag);
      text = std::to_string(flag);
      break;
    case Form::kFlag1:
      // 0x81 is the context-specific tag [1]; readUint8 takes the expected tag from its caller.
      status = reader.readUint8(0x81, &byte);
      text = std::to_string(byte);
      break;
    case Form::kLoose:
      // This reader checks the tag but not the length octet: 02 FF 07 yields 7 after three bytes,
      // where readUint8 demands a length octet of 1.
      status = reader.readLooseUint8(&byte);
      text = std::to_string(byte);
      break;
    case Form::kTime:
      status = reader.readShortFormText(kTagGeneralizedTime, &text);
      break;
    case Form::kNumeric:
      status = reader.readNumericString(&text);
      break;
    case Form::kDecimal:
      status = reader.readIntegerDecimal(&text);
      break;
  }
  *value = text;
  *size = reader.position();
  return status;
}

struct FormGood {
  Form form;
  std::string input;
  std::string value;
  // Bytes the reader must have moved, tag and length octet included.
  int64_t size;
  const char* reason;
};

// Numbers are read as unsigned and big-endian: 02 02 01 2C is 1 * 256 + 44 = 300, and 02 03 80 00
// 00 is 128 * 65536 = 8388608, although a signed INTEGER with that top bit would be negative.
TEST(DerFixedForms, ReadValueAndSize) {
  const std::string time = "20240101080000Z";
  const std::vector<FormGood> rows = {
      {Form::kInteger, hex("020105"), "5", 3, "one-byte INTEGER"},
      {Form::kInteger, hex("0201FF"), "255", 3, "read unsigned"},
      {Form::kInteger, hex("020100 FF"), "0", 3, "stops after three bytes"},
      {Form::kEnumerated, hex("0A0107"), "7", 3, "one-byte ENUMERATED"},
      {Form::kBoolean, hex("0101FF"), "1", 3, "only 0xFF is true"},
      {Form::kBoolean, hex("010101"), "0", 3, "0x01 is not true"},
      {Form::kBoolean, hex("010100"), "0", 3, "false"},
      {Form::kBoolean, hex("0101FE"), "0", 3, "0xFE is not true"},
      {Form::kFlag1, hex("810100"), "0", 3, "flag [1]"},
      {Form::kFlag1, hex("81010C"), "12", 3, "flag value above 9"},
      {Form::kLoose, hex("020109"), "9", 3, "optional INTEGER of a timed entry"},
      {Form::kLoose, hex("02020009"), "0", 3, "length octet not examined: three bytes taken"},
      {Form::kLoose, hex("02FF07"), "7", 3, "any length octet"},
      {Form::kTime, hex("180F") + time, time, 17, "GeneralizedTime"},
      {Form::kTime, hex("1800"), "", 2, "empty time"},
      {Form::kTime, hex("1803 'xy!'"), "xy!", 5, "characters are never checked"},
      {Form::kTime, hex("187F") + std::string(127, '9'), std::string(127, '9'), 129,
       "largest short form"},
      {Form::kNumeric, hex("1206 'ABCDEF'"), "ABCDEF", 8, "letters accepted"},
      {Form::kNumeric, hex("1206 '123456' 00"), "123456", 8, "six bytes exactly"},
      {Form::kDecimal, hex("020100"), "0", 3, "zero is one digit"},
      {Form::kDecimal, hex("0201FF"), "255", 3, "unsigned, never negative"},
      {Form::kDecimal, hex("0202012C"), "300", 4, "two bytes big-endian"},
      {Form::kDecimal, hex("02020001"), "1", 4, "no leading zeros"},
      {Form::kDecimal, hex("0203800000"), "8388608", 5, "top bit set is still positive"},
      {Form::kDecimal, hex("0203FFFFFF"), "16777215", 5, "largest value"},
  };
  for (const FormGood& row : rows) {
    std::string value;
    int64_t size = 0;
    EXPECT_EQ(readForm(row.form, row.input, &value, &size), 0) << row.reason;
    EXPECT_EQ(value, row.value) << row.reason;
    EXPECT_EQ(size, row.size) << row.reason;
  }
}

struct FormBad {
  Form form;
  std::string input;
  int32_t status;
  const char* reason;
};

// An unacceptable length octet is refused before content is looked for: 01 00 is a format error,
// while 01 01 with nothing after it is short. Content passing the end is a format error for the
// time and six-character forms, but a short one for the decimal form.
TEST(DerFixedForms, FailWithoutMovingOrWriting) {
  const std::vector<FormBad> rows = {
      {Form::kInteger, hex("02020005"), ERR_DER_FORMAT, "two content bytes"},
      {Form::kInteger, hex("020005"), ERR_DER_FORMAT, "length octet 0"},
      {Form::kInteger, hex("02810105"), ERR_DER_FORMAT, "long form length octet"},
      {Form::kInteger, hex("0A0105"), ERR_DER_FORMAT, "ENUMERATED where INTEGER is required"},
      {Form::kInteger, "", ERR_DER_SHORT, "no tag byte"},
      {Form::kInteger, hex("02"), ERR_DER_SHORT, "no length octet"},
      {Form::kInteger, hex("0201"), ERR_DER_SHORT, "no content byte"},
      {Form::kInteger, hex("03"), ERR_DER_FORMAT, "wrong tag seen before the missing length"},
      {Form::kEnumerated, hex("020107"), ERR_DER_FORMAT, "INTEGER where ENUMERATED is required"},
      {Form::kEnumerated, hex("0A020007"), ERR_DER_FORMAT, "two content bytes"},
      {Form::kBoolean, hex("010200FF"), ERR_DER_FORMAT, "two content bytes"},
      {Form::kBoolean, hex("0100"), ERR_DER_FORMAT, "no content byte announced"},
      {Form::kBoolean, hex("0101"), ERR_DER_SHORT, "content byte missing"},
      {Form::kFlag1, hex("8102000C"), ERR_DER_FORMAT, "flag with two content bytes"},
      {Form::kFlag1, hex("820101"), ERR_DER_FORMAT, "flag [2] where [1] is expected"},
      {Form::kLoose, hex("0201"), ERR_DER_SHORT, "value byte missing"},
      {Form::kLoose, hex("0A0101"), ERR_DER_FORMAT, "wrong tag"},
      {Form::kTime, hex("18810F") + "20240101080000Z", ERR_DER_FORMAT, "long form is refused"},
      {Form::kTime, hex("180F '2024'"), ERR_DER_FORMAT, "passes the end of its element"},
      {Form::kTime, hex("170F") + "20240101080000Z", ERR_DER_FORMAT, "UTCTime tag"},
      {Form::kTime, hex("18"), ERR_DER_SHORT, "no length octet"},
      {Form::kNumeric, hex("1205 '12345'"), ERR_DER_FORMAT, "five digits"},
      {Form::kNumeric, hex("1207 '1234567'"), ERR_DER_FORMAT, "seven digits"},
      {Form::kNumeric, hex("1206 '123'"), ERR_DER_FORMAT, "passes the end of its element"},
      {Form::kNumeric, hex("1306 '123456'"), ERR_DER_FORMAT, "PrintableString tag"},
      {Form::kNumeric, hex("12"), ERR_DER_SHORT, "no length octet"},
      {Form::kDecimal, hex("020400000001"), ERR_DER_FORMAT, "four content bytes"},
      {Form::kDecimal, hex("0200"), ERR_DER_FORMAT, "no content bytes"},
      {Form::kDecimal, hex("02810100"), ERR_DER_FORMAT, "long form length"},
      {Form::kDecimal, hex("0A0101"), ERR_DER_FORMAT, "wrong tag"},
      {Form::kDecimal, hex("0203FFFF"), ERR_DER_SHORT, "content passes the end"},
      {Form::kDecimal, hex("02"), ERR_DER_SHORT, "no length octet"},
      {Form::kDecimal, "", ERR_DER_SHORT, "no tag byte"},
  };
  for (const FormBad& row : rows) {
    std::string value;
    int64_t size = 0;
    EXPECT_STATUS(readForm(row.form, row.input, &value, &size), row.status) << row.reason;
    // readForm stores the reader's position whatever the status, so 0 means the reader did not
    // advance.
    EXPECT_EQ(size, 0) << row.reason << ": moved on failure";
    const bool numeric =
        row.form != Form::kTime && row.form != Form::kNumeric && row.form != Form::kDecimal;
    // kBoolean has to be tested first, since numeric is true for it as well and its start value is
    // 7, not 0. These values mirror the ones readForm sets up and must change with them.
    const std::string untouched = row.form == Form::kBoolean ? "7" : (numeric ? "0" : "unchanged");
    EXPECT_EQ(value, untouched) << row.reason << ": output written on failure";
  }
}

// ---- views ------------------------------------------------------------------------------------

TEST(DerReader, ChildViewBoundsOptionalPartsAndFill) {
  // A SEQUENCE of three bytes followed by a byte that belongs to the next element.
  const std::string input = hex("3003 020107 0C");
  DerReader outer(bytes(input), size32(input));
  DerReader child;
  // Entering moves the outer reader past the whole element, 2 header bytes plus 3 of content, and
  // leaves the content to the child.
  ASSERT_EQ(outer.enter(kTagSequence, &child), 0);
  EXPECT_EQ(outer.position(), 5);
  // Positions are offsets in the shared region, not in the element, so the child runs from 2 to 5.
  EXPECT_EQ(child.position(), 2);
  EXPECT_EQ(child.end(), 5);
  EXPECT_STATUS(child.expectFilled(), ERR_DER_FORMAT);
  // This looks at the tag without moving, since the read below still finds the element.
  EXPECT_TRUE(child.hasOptional(kTagInteger));
  uint8_t value = 0;
  ASSERT_EQ(child.readUint8(kTagInteger, &value), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(child.expectFilled(), 0);
  // The next byte exists in the region but lies after the element: not an optional part.
  EXPECT_FALSE(child.hasOptional(kTagUtf8String));
  // The tag byte is enough for this answer: 0C is the last byte of the region and has no length
  // octet after it.
  EXPECT_TRUE(outer.hasOptional(kTagUtf8String));
}

TEST(DerReader, RestAsRegionCannotReachPastTheElement) {
  // An OCTET STRING of 2 bytes holding the start of a longer UTF8String; the bytes that would
  // complete it follow the OCTET STRING.
  const std::string input = hex("0402 0C03 'ab'");
  DerReader outer(bytes(input), size32(input));
  DerReader wrapper;
  ASSERT_EQ(outer.enter(kTagOctetString, &wrapper), 0);
  // The rest of the wrapper becomes a region of its own, here just 0C 03. The three announced
  // content bytes are missing from it, so the error is the short one.
  DerReader inner = wrapper.restAsRegion();
  std::string text = "keep";
  EXPECT_STATUS(inner.readUtf8String(&text), ERR_DER_SHORT);
  EXPECT_EQ(text, "keep");
}

TEST(DerReader, EmptyAndNullRegions) {
  // Null bytes count as an empty region whatever size is given, so 8 turns into 0.
  DerReader none(nullptr, 8);
  EXPECT_EQ(none.available(), 0);
  DerReader child;
  EXPECT_STATUS(none.enter(kTagSequence, &child), ERR_DER_SHORT);
  const std::string input = hex("3000");
  // 3000 is a complete SEQUENCE, so the refusal comes from the negative size alone.
  DerReader negative(bytes(input), -1);
  EXPECT_STATUS(negative.enter(kTagSequence, &child), ERR_DER_SHORT);
}

// ---- renderings -------------------------------------------------------------------------------

TEST(DerRendering, HexIsUpperCaseHighHalfFirst) {
  EXPECT_EQ(renderHex(hex("00ABFF")), "00ABFF");
  EXPECT_EQ(renderHex(hex("0FF01E")), "0FF01E");
  EXPECT_EQ(renderHex(""), "");
  // Two digits per byte make 64 characters, and zero bytes do not end the input as they would in a
  // C string.
  EXPECT_EQ(renderHex(std::string(32, '\0')), std::string(64, '0'));
}

TEST(DerRendering, DecimalHasNoSignOrLeadingZeros) {
  EXPECT_EQ(renderDecimal(0), "0");
  EXPECT_EQ(renderDecimal(7), "7");
  EXPECT_EQ(renderDecimal(255), "255");
  // 0xFFFFFF, the largest value of three content bytes and so the largest the decimal reader
  // accepts.
  EXPECT_EQ(renderDecimal(16777215), "16777215");
}

}  // namespace
}  // namespace seclabel::label
