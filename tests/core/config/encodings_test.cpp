// SPDX-License-Identifier: Apache-2.0
// Base64 as the stored credentials use it (strict encoder, lenient decoder that
// still rejects every byte outside the alphabet) and the byte-index transform.
#include "config/encodings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace seclabel::config {
namespace {

using seclabel::testing::randomBytes;
using seclabel::testing::TempDir;
using seclabel::testing::writeWholeFile;

using namespace std::string_literals;

// Built from the iterator range, so zero bytes stay in the string and do not end it.
std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64Encode, KnownVectors) {
  struct Row {
    // A std::string carries its own length. Rows with zero bytes need the s suffix, as a plain
    // literal would be cut at its first zero.
    std::string bytes;
    std::string text;
    const char* reason;
  };
  const Row rows[] = {
      {"", "", "empty input, empty text"},
      {"f", "Zg==", "one byte: two characters and two pad characters"},
      {"fo", "Zm8=", "two bytes: three characters and one pad character"},
      {"foo", "Zm9v", "three bytes: four characters, no pad"},
      {"foob", "Zm9vYg==", "a whole group, then one byte left over"},
      {"fooba", "Zm9vYmE=", "a whole group, then two bytes left over"},
      {"foobar", "Zm9vYmFy", "two whole groups"},
      {"\0"s, "AA==", "a zero byte is data, not an end"},
      {"\0\0\0"s, "AAAA", "three zero bytes"},
      {"\xfb\xff", "+/8=", "the two last alphabet characters, standard not URL-safe"},
      {"\xff\xff\xff", "////", "all bits set"},
  };
  for (const Row& row : rows) EXPECT_EQ(Base64Encode(row.bytes), row.text) << row.reason;
}

// Trailing bits, traced for Zh==: Z is 25 and h is 33, so the byte is 25 * 4 + 33 / 16 = 102,
// which is 'f'. The low four bits of h, here 1, are left over and dropped; in the canonical Zg==
// they are zero. A lone last character carries six bits, too few for a byte, so it adds nothing.
TEST(Base64Decode, AcceptsTheLenientForms) {
  struct Row {
    std::string text;
    std::string bytes;
    const char* reason;
  };
  const Row rows[] = {
      {"", "", "empty text, empty bytes"},
      {"Zg==", "f", "canonical single byte"},
      {"Zg", "f", "pad characters are optional"},
      {"Zg=", "f", "one pad character where two belong"},
      {"Zm8=", "fo", "canonical two bytes"},
      {"Zm8", "fo", "two bytes without pad"},
      {"Zm9v", "foo", "a whole group"},
      {"Zm9vYmFy", "foobar", "two whole groups"},
      {"=", "", "only a pad character"},
      {"==", "", "only two pad characters"},
      {"Z", "", "a lone character adds nothing"},
      {"Zm9vY", "foo", "five characters give three bytes"},
      {"Zm9vY==", "foo", "a lone character with pad characters"},
      {"Zh==", "f", "non-zero trailing bits are ignored"},
      {"Zm9=", "fo", "non-zero trailing bits after two bytes are ignored"},
      {"AA==", "\0"s, "a zero byte comes back"},
      {"+/8=", "\xfb\xff", "plus and slash"},
      {"////", "\xff\xff\xff", "all bits set"},
  };
  for (const Row& row : rows) {
    std::string bytes;
    // The assignment sits inside the macro, so a throw is reported with the row's reason and the
    // loop goes on with the next row.
    EXPECT_NO_THROW(bytes = Base64Decode(row.text)) << row.reason;
    EXPECT_EQ(bytes, row.bytes) << row.reason;
  }
}

TEST(Base64Decode, RejectsInvalidText) {
  struct Row {
    std::string text;
    const char* reason;
  };
  const Row rows[] = {
      {"Zg===", "three pad characters"},
      {"===", "three pad characters and nothing else"},
      {"Zm9v====", "four pad characters"},
      {"Zm 9v", "a space"},
      {" Zm9v", "a leading space"},
      {"Zm9v\n", "a line feed at the end"},
      {"Zm9v\r\nZm9v", "a line break inside"},
      {"Zm\t9v", "a tab"},
      {"Zm-9", "a minus sign (URL-safe alphabet)"},
      {"Zm_9", "an underscore (URL-safe alphabet)"},
      {"Zm\x80v", "a byte from 0x80 up"},
      {"Zm\xffv", "byte 0xff"},
      {"Z=g=", "a pad character before the final run"},
      {"=Zg", "a pad character at the start"},
      {"Zm9v\0"s, "a zero byte"},
      {"Zm9v.", "a dot"},
  };
  for (const Row& row : rows) {
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    // Each kind of bad text must give the same message.
    try {
      (void)Base64Decode(row.text);
      ADD_FAILURE() << "accepted: " << row.reason;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid encoding") << row.reason;
    }
  }
}

TEST(Base64Value, AlphabetValuesAndEveryOtherByteRejected) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The counter is an int: a char could not count to 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The position in the alphabet is the expected value, A being 0 and / being 63. The pad
    // character is not in it, so Base64Value must throw for '=' although Base64Decode takes it at
    // the end of a text.
    const size_t position = alphabet.find(c);
    if (position != std::string::npos) {
      EXPECT_EQ(Base64Value(c), position) << "byte " << b;
    } else {
      EXPECT_THROW(Base64Value(c), std::runtime_error) << "byte " << b;
    }
  }
}

TEST(Base64, RandomBytesRoundTripWithExactLengths) {
  for (uint32_t length = 0; length < 200; ++length) {
    std::string bytes = bytesOf(randomBytes(length, length + 1));
    // Zero bytes at both ends and inside, where a text-based codec would stop.
    if (length > 0) bytes.front() = '\0';
    if (length > 2) bytes[length / 2] = '\0';
    const std::string text = Base64Encode(bytes);
    // Each started group of three bytes gives four characters. For length 4 that is (4 + 2) / 3 =
    // 2 groups, so 8 characters; for length 0 it is none.
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4) << length;
    // For 4 bytes the last character that is no pad stands at position 5, so 8 - 5 - 1 = 2 pads.
    // Empty text gives npos, and the unsigned arithmetic wraps round to 0, as wanted.
    const size_t pads = text.size() - text.find_last_not_of('=') - 1;
    EXPECT_EQ(pads, length % 3 == 0 ? 0u : 3 - length % 3) << length;
    EXPECT_EQ(Base64Decode(text), bytes) << length;
  }
}

TEST(Base64, SameTextAsTheSystemTool) {
  // The tool is an outside check of the encoder. Where it is not installed the test is skipped,
  // not failed.
  if (std::system("command -v base64 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no base64 tool";
  TempDir dir;
  const std::string input = dir.file("in");
  // Lengths around the three-byte groups, and 57 and 58 bytes around the tool's usual line width:
  // 57 bytes fill exactly 76 characters.
  for (uint32_t length : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 57u, 58u, 100u, 255u, 256u}) {
    const std::vector<uint8_t> bytes = randomBytes(length, 7 * length + 3);
    writeWholeFile(input, bytes);
    // With -w 0 the tool writes no line breaks. Otherwise its text for 58 bytes and more would be
    // split and differ from the encoder's single line.
    const std::string command = "base64 -w 0 '" + input + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buffer[512];
    // Reads until the tool closes its end. The count from fread is used because the buffer gets no
    // terminating zero.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      expected.append(buffer, got);
    // A tool that fails part way could leave a short expected text; its exit status stops the test
    // before the comparison.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(Base64Encode(bytesOf(bytes)), expected) << length;
  }
}

TEST(XorByIndex, CombinesEachByteWithItsPositionModulo256) {
  // Zero combined with a position gives the position itself, so zeros make the transform's own
  // bytes visible. 300 bytes go past 256, so the wrap is covered: position 299 must hold 43.
  std::string zeros(300, '\0');
  XorByIndex(zeros);
  for (size_t i = 0; i < zeros.size(); ++i) {
    // Where char is signed, a byte from 128 up would compare as a negative number without the
    // cast.
    ASSERT_EQ(static_cast<uint8_t>(zeros[i]), i % 256) << "position " << i;
  }
  EXPECT_EQ(zeros[256], '\0') << "position 256 is combined with 0 again";

  const std::string original = bytesOf(randomBytes(300, 42));
  std::string bytes = original;
  XorByIndex(bytes);
  EXPECT_EQ(bytes[0], original[0]) << "position 0 never changes";
  EXPECT_NE(bytes, original);
  XorByIndex(bytes);
  EXPECT_EQ(bytes, original) << "applied twice, the input comes back";
}

// Traced for alice: positions 0 to 4 turn a, l, i, c, e into a, m, k, a backquote and a, and the
// Base64 of those five bytes is YW1rYGE=. Writing transforms first and encodes second, so reading
// must decode first and transform second.
TEST(StoredForm, IsTheBase64OfTheTransformedBytes) {
  struct Row {
    std::string text;
    std::string stored;
    const char* reason;
  };
  // Expected texts computed independently of this code.
  const Row rows[] = {
      {"alice", "YW1rYGE=", "a plain name"},
      {"a b-c=", "YSFgLmc4", "space, minus sign and equals sign in the name"},
  };
  for (const Row& row : rows) {
    std::string bytes = row.text;
    XorByIndex(bytes);
    EXPECT_EQ(Base64Encode(bytes), row.stored) << row.reason;
    std::string back = Base64Decode(row.stored);
    XorByIndex(back);
    EXPECT_EQ(back, row.text) << row.reason;
  }
  // A space at position 32 becomes a zero byte in the stored bytes; reading
  // turns it back, so the text comes back whole.
  const std::string spaced = std::string(32, 'x') + " tail";
  // The space is 0x20, which is 32, so at position 32 it cancels to zero. Code that handled the
  // transformed bytes as a C string would lose the tail from there on.
  std::string bytes = spaced;
  XorByIndex(bytes);
  EXPECT_EQ(bytes[32], '\0');
  std::string back = Base64Decode(Base64Encode(bytes));
  XorByIndex(back);
  EXPECT_EQ(back, spaced);
}

}  // namespace
}  // namespace seclabel::config
