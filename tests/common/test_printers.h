// SPDX-License-Identifier: Apache-2.0
// What every test prints when a check fails: statuses by value and name,
// byte strings in hexadecimal, texts quoted with their unprintable bytes
// escaped. Linked into every test program (seclabel_test_main).
//
//   EXPECT_STATUS(core->ProtectFile(...), ERR_BAD_LABEL);
//     fails with "Which is: 0x80000102 (ERR_FILE_IO)" rather than a decimal.
//   EXPECT_BYTES_EQ(encoded, expected);
//     fails with both lengths, the first differing offset and the bytes
//     around it in hexadecimal, for vectors, spans and strings alike.
#ifndef SECLABEL_TESTS_COMMON_TEST_PRINTERS_H_
#define SECLABEL_TESTS_COMMON_TEST_PRINTERS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace seclabel::testing {

// "0x80000101 (ERR_BAD_LABEL)" for a status of the core library, its DER
// reader or the reference engine; "0x80030000" for any other value. The
// tool's messages use the same rendering.
std::string describeStatus(int32_t status);

// Two hexadecimal digits a byte, a space between bytes ("30 68 02").
std::string hexBytes(std::span<const uint8_t> bytes);
std::string hexBytes(std::string_view bytes);

// The text in double quotes; bytes outside printable ASCII, the quote and
// the backslash as \xNN, \" and \\.
std::string quotedText(std::string_view text);

// The predicate formatter behind EXPECT_STATUS.
::testing::AssertionResult statusesEqual(const char* actualText, const char* expectedText,
                                         int64_t actual, int64_t expected);

// The predicate formatter behind EXPECT_BYTES_EQ, for any two byte strings.
::testing::AssertionResult byteStringsEqual(const char* actualText, const char* expectedText,
                                            std::span<const uint8_t> actual,
                                            std::span<const uint8_t> expected);

inline std::span<const uint8_t> asBytes(std::span<const uint8_t> bytes) { return bytes; }
inline std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::span<const uint8_t> asBytes(const std::string& text) {
  return asBytes(std::string_view(text));
}

struct BytesEqual {
  template <typename Actual, typename Expected>
  ::testing::AssertionResult operator()(const char* actualText, const char* expectedText,
                                        const Actual& actual, const Expected& expected) const {
    return byteStringsEqual(actualText, expectedText, asBytes(actual), asBytes(expected));
  }
};

}  // namespace seclabel::testing

#define EXPECT_STATUS(actual, expected) \
  EXPECT_PRED_FORMAT2(::seclabel::testing::statusesEqual, actual, expected)
#define ASSERT_STATUS(actual, expected) \
  ASSERT_PRED_FORMAT2(::seclabel::testing::statusesEqual, actual, expected)
#define EXPECT_BYTES_EQ(actual, expected) \
  EXPECT_PRED_FORMAT2(::seclabel::testing::BytesEqual{}, actual, expected)
#define ASSERT_BYTES_EQ(actual, expected) \
  ASSERT_PRED_FORMAT2(::seclabel::testing::BytesEqual{}, actual, expected)

#endif  // SECLABEL_TESTS_COMMON_TEST_PRINTERS_H_
