// SPDX-License-Identifier: Apache-2.0
// What failing checks print: each printer's output, and that the formatters
// fail exactly when the values differ.
#include "test_printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace seclabel::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct DescribedRow {
  // Unsigned, because 0x80000101 is too large for a positive int32_t; the loop casts it to the
  // type the printer takes.
  uint32_t value;
  const char* described;
  const char* reason;
};

TEST(TestPrinters, StatusesByValueAndName) {
  const DescribedRow rows[] = {
      {0x80000101u, "0x80000101 (ERR_BAD_LABEL)", "a status of the core library"},
      {0x80010003u, "0x80010003 (ERR_DER_SHORT)", "a status of the DER reader"},
      {0x80020003u, "0x80020003 (LABEL_E_NO_KEYSTORE)", "a status of the engine"},
      {1u, "0x00000001 (STATUS_CONTENT_MISMATCH)", "the one positive status"},
      {0x80030000u, "0x80030000", "no name: the value alone"},
  };
  for (const DescribedRow& row : rows) {
    EXPECT_EQ(describeStatus(static_cast<int32_t>(row.value)), row.described) << row.reason;
  }
}

TEST(TestPrinters, StatusFormatterFailsOnlyOnADifferenceAndNamesBoth) {
  // The casts matter because the formatter takes int64_t: as int32_t the value widens to
  // -2147418112, as uint32_t to 2147549184. A status compared with an unsigned constant of the
  // same 32 bits would therefore count as different.
  EXPECT_TRUE(statusesEqual("a", "b", static_cast<int32_t>(0x80010000u),
                            static_cast<int32_t>(0x80010000u)));
  const ::testing::AssertionResult differ =
      statusesEqual("parse()", "ERR_DER_SHORT", static_cast<int32_t>(0x80010000u),
                    static_cast<int32_t>(0x80010003u));
  ASSERT_FALSE(differ);
  const std::string message = differ.message();
  // ERR_DER_FORMAT stands in neither argument text, so it can come only from looking up the value.
  EXPECT_TRUE(contains(message, "0x80010000 (ERR_DER_FORMAT)")) << message;
  EXPECT_TRUE(contains(message, "0x80010003 (ERR_DER_SHORT)")) << message;
  EXPECT_TRUE(contains(message, "parse()")) << message;
  // The low 32 bits of both values are zero, so a comparison after narrowing to int32_t would call
  // them equal.
  EXPECT_FALSE(statusesEqual("a", "b", 0, int64_t{1} << 32))
      << "values that differ only above 32 bits still differ";
}

struct HexRow {
  std::vector<uint8_t> bytes;
  const char* hex;
  const char* reason;
};

TEST(TestPrinters, BytesInHexadecimal) {
  const HexRow rows[] = {
      {{}, "", "nothing"},
      {{0x00}, "00", "a zero byte"},
      {{0x30, 0x68, 0x0A, 0xFF}, "30 68 0A FF", "upper case, a space between bytes"},
  };
  for (const HexRow& row : rows) {
    EXPECT_EQ(hexBytes(std::span<const uint8_t>(row.bytes)), row.hex) << row.reason;
    // The same bytes as chars: 0xFF must survive a signed char, and 0x00 must not end the text,
    // since the view carries its length.
    const std::string asText(row.bytes.begin(), row.bytes.end());
    EXPECT_EQ(hexBytes(std::string_view(asText)), row.hex) << row.reason << ", from a string";
  }
}

TEST(TestPrinters, QuotedTextEscapesWhatIsNotPrintable) {
  EXPECT_EQ(quotedText("A"), "\"A\"");
  // The explicit length 3 keeps the zero byte and the b; the literal alone would end after the a.
  EXPECT_EQ(quotedText(std::string("a\0b", 3)), "\"a\\x00b\"");
  EXPECT_EQ(quotedText("\"\\\n\xC3"), "\"\\\"\\\\\\x0A\\xC3\"");
}

struct BytesRow {
  std::vector<uint8_t> actual;
  std::vector<uint8_t> expected;
  const char* offset;  // in the message; null when equal
  const char* reason;
};

TEST(TestPrinters, ByteFormatterFindsTheFirstDifference) {
  std::vector<uint8_t> long1(100, 0x11);
  std::vector<uint8_t> long2 = long1;
  // With 16 bytes shown before offset 70, the window starts at 54 and holds the last 46 bytes;
  // 0x22 is the seventeenth of them in the expected string.
  long2[70] = 0x22;
  const BytesRow rows[] = {
      {{1, 2, 3}, {1, 2, 3}, nullptr, "equal"},
      {{}, {}, nullptr, "both empty"},
      {{1, 2, 3}, {1, 9, 3}, "first at offset 1", "one byte differs"},
      {{1, 2}, {1, 2, 3}, "first at offset 2", "a prefix"},
      {long1, long2, "first at offset 70", "the window starts before the difference"},
  };
  for (const BytesRow& row : rows) {
    const ::testing::AssertionResult result =
        BytesEqual{}("actual", "expected", row.actual, row.expected);
    if (row.offset == nullptr) {
      EXPECT_TRUE(result) << row.reason;
      continue;
    }
    ASSERT_FALSE(result) << row.reason;
    EXPECT_TRUE(contains(result.message(), row.offset)) << row.reason << ": " << result.message();
  }
  const ::testing::AssertionResult window = BytesEqual{}("a", "b", long1, long2);
  EXPECT_TRUE(contains(window.message(), "[54..] 11")) << window.message();
  // Only the expected string's window can supply a 22: the lengths are 100 and the offsets 70 and
  // 54.
  EXPECT_TRUE(contains(window.message(), "22")) << window.message();
  EXPECT_FALSE(BytesEqual{}("a", "b", std::string("ab"), std::vector<uint8_t>{'a', 'c'}))
      << "a string and a vector compare by their bytes";
  EXPECT_TRUE(BytesEqual{}("a", "b", std::string("ab"), std::vector<uint8_t>{'a', 'b'}));
}

// Equal values only, since a failing EXPECT would fail this test itself; the failing cases above
// call the formatters directly and inspect their results.
TEST(TestPrinters, MacrosPassOnEqualValues) {
  EXPECT_STATUS(static_cast<int32_t>(0x80000102u), static_cast<int32_t>(0x80000102u));
  // The braces hold one element: the preprocessor would take a comma inside them as the start of
  // another macro argument.
  EXPECT_BYTES_EQ(std::string("x"), std::vector<uint8_t>{'x'});
}

}  // namespace
}  // namespace seclabel::testing
