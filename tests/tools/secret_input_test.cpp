// SPDX-License-Identifier: Apache-2.0
// Reading a PIN's line from a file or standard input.
#include "secret_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace seclabel::tool {
namespace {

// Feeds literal byte sequences through readSecretLine and checks what ends up in a SecretText.
// Each table row is written to a temporary stream, rewound and read into a fresh SecretText; an
// accepted line must match byte for byte, while a refused one must leave the text empty and give a
// reason without the input in it. The second test fills a SecretText directly, to pin down its
// limit, its comparison and its reuse after clear.
TEST(SecretInput, TheFirstLineIsThePinWithoutItsLineBreak) {
  // Exactly at the limit: with CRLF behind it this still fits, as the line break takes no room. In
  // max + "\r\r\n" only the last CR belongs to the break, so the other one is a byte too many.
  const std::string max(SecretText::kCapacity, 'p');
  struct {
    const char* name;
    // A std::string with an explicit length of 6 carries the zero byte that would end a C string
    // after "12".
    std::string bytes;
    bool ok;
    std::string pin;    // when ok
    const char* error;  // part of the reason otherwise
  } const cases[] = {
      {"LF", "1234\n", true, "1234", nullptr},
      {"CRLF", "1234\r\n", true, "1234", nullptr},
      {"no line break", "1234", true, "1234", nullptr},
      {"CR at the end", "1234\r", true, "1234", nullptr},
      {"CR inside", "12\r34\n", true, "12\r34", nullptr},
      {"two lines", "first\nsecond\n", true, "first", nullptr},
      {"spaces kept", " a b \n", true, " a b ", nullptr},
      {"empty", "", true, "", nullptr},
      {"empty line", "\nsecond\n", true, "", nullptr},
      {"the longest", max + "\r\n", true, max, nullptr},
      {"one byte too long", max + "p\n", false, "", "longer than 1024"},
      {"too long with CR", max + "\r\r\n", false, "", "longer than 1024"},
      {"a zero byte",
       std::string("12\0"
                   "34\n",
                   6),
       false, "", "zero byte"},
      {"a zero byte on the next line", std::string("1234\n\0", 6), true, "1234", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
    // Writing left the position at the end, so without this the read would find no bytes.
    std::rewind(f);
    SecretText line;
    std::string error;
    EXPECT_EQ(readSecretLine(f, line, error), c.ok) << error;
    std::fclose(f);
    if (c.ok) {
      EXPECT_EQ(std::string(line.c_str(), line.size()), c.pin);
    } else {
      EXPECT_TRUE(line.empty());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(error.find("pppp"), std::string::npos) << "the reason never holds the secret";
    }
  }
}

TEST(SecretInput, ASecretTextHoldsAtMostItsCapacity) {
  SecretText text;
  for (size_t i = 0; i < SecretText::kCapacity; ++i) ASSERT_TRUE(text.append('x'));
  EXPECT_FALSE(text.append('y'));
  EXPECT_EQ(text.size(), SecretText::kCapacity);
  SecretText other;
  for (size_t i = 0; i < SecretText::kCapacity; ++i) other.append('x');
  EXPECT_TRUE(text == other);
  text.clear();
  EXPECT_TRUE(text.empty());
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(text.append('z'));
  EXPECT_FALSE(text == other);
}

}  // namespace
}  // namespace seclabel::tool
