// SPDX-License-Identifier: Apache-2.0
#include "label/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace seclabel::label {
namespace {

struct Vector {
  std::string input;
  const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
  // Not const, because the last input is only a placeholder here and is rebuilt below before the
  // rows are compared.
  std::vector<Vector> rows = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {std::string(80, ' '), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The last vector is "1234567890" eight times.
  rows.back().input.clear();
  for (int i = 0; i < 8; ++i) rows.back().input += "1234567890";
  for (const Vector& row : rows) EXPECT_EQ(md5Hex(row.input), row.digest) << row.input;
}

// Bytes run 3, 10, 17 and so on, and pass 0x7F at index 18 (18 * 7 + 3 = 129). As 7 is odd, the
// sequence repeats only after 256 bytes, so blocks next to each other differ.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  return s;
}

// Lengths around the padding boundaries (55/56 bytes fit or spill the length field), around one
// block, and bytes above 0x7F, against digests computed independently.
TEST(Md5, PaddingBoundariesAndHighBytes) {
  const std::vector<std::pair<size_t, const char*>> rows = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  for (const auto& [n, digest] : rows) EXPECT_EQ(md5Hex(pattern(n)), digest) << n;
}

TEST(Md5, AnySplitOfTheInputGivesTheSameDigest) {
  const std::string input = pattern(1000);
  const std::string whole = md5Hex(input);
  // The sizes leave the internal block partly filled, exactly full or overrun. With 999, one large
  // update is followed by a single byte; substr shortens the last piece.
  for (const size_t chunk : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 999u}) {
    Md5 md5;
    for (size_t i = 0; i < input.size(); i += chunk) {
      md5.update(std::string_view(input).substr(i, chunk));
    }
    const Md5::Digest digest = md5.finish();
    std::string hex;
    for (const uint8_t b : digest) {
      // Written out by hand because finish returns raw bytes: 0xd4 becomes 'd' and then '4'.
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    EXPECT_EQ(hex, whole) << chunk;
  }
}

TEST(Md5, HexIsLowerCase) {
  const std::string hex = md5Hex("abc");
  ASSERT_EQ(hex.size(), 32u);
  for (const char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

}  // namespace
}  // namespace seclabel::label
