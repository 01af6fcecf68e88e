// SPDX-License-Identifier: Apache-2.0
#include "test_printers.h"

#include <algorithm>
#include <cstdio>

#include "status_names.h"

namespace seclabel::testing {

namespace {

// Bytes shown around the first difference of two byte strings.
constexpr size_t kShownBefore = 16;
constexpr size_t kShownBytes = 48;

std::string window(std::span<const uint8_t> bytes, size_t from) {
  // Keeps subspan() in range. The window starts at or before the first difference, so only an
  // empty string ends up here.
  if (from >= bytes.size()) return "(nothing)";
  const size_t count = std::min(kShownBytes, bytes.size() - from);
  std::string text = "[" + std::to_string(from) + "..] " + hexBytes(bytes.subspan(from, count));
  // Of 100 bytes, a window from 54 shows the last 46 and needs no dots; one from 0 shows 48 and
  // gets them.
  if (from + count < bytes.size()) text += " ...";
  return text;
}

}  // namespace

std::string describeStatus(int32_t status) { return tool::describeStatus(status); }

std::string hexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t byte : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string hexBytes(std::string_view bytes) { return hexBytes(asBytes(bytes)); }

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, 0xC3 is negative and %02X would widen it to FFFFFFC3; the cast keeps
    // it at two digits.
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

::testing::AssertionResult statusesEqual(const char* actualText, const char* expectedText,
                                         int64_t actual, int64_t expected) {
  // Statuses are 32-bit; a wider value is compared whole and shown truncated.
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "Expected status " << expectedText << "\n  which is "
         << describeStatus(static_cast<int32_t>(expected)) << "\nbut " << actualText << "\n  is "
         << describeStatus(static_cast<int32_t>(actual));
}

::testing::AssertionResult byteStringsEqual(const char* actualText, const char* expectedText,
                                            std::span<const uint8_t> actual,
                                            std::span<const uint8_t> expected) {
  // This form stops at the shorter string's end, so {1, 2} against {1, 2, 3} differs at offset 2;
  // equality needs both ends reached.
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (mismatch.first == actual.end() && mismatch.second == expected.end()) {
    return ::testing::AssertionSuccess();
  }
  const auto at = static_cast<size_t>(mismatch.first - actual.begin());
  // Offset 70 starts the window at 54. Offsets up to 16 start it at 0, as a smaller unsigned
  // difference would wrap.
  const size_t from = at > kShownBefore ? at - kShownBefore : 0;
  return ::testing::AssertionFailure()
         << actualText << " (" << actual.size() << " bytes) differs from " << expectedText << " ("
         << expected.size() << " bytes) first at offset " << at
         << "\n  actual:   " << window(actual, from) << "\n  expected: " << window(expected, from);
}

}  // namespace seclabel::testing
