// SPDX-License-Identifier: Apache-2.0
// HMAC-SM3 and PBKDF2-HMAC-SM3 against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

#include "hmac_sm3.h"
#include "label_engine.h"
#include "pbkdf2.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Computes the reference value in one call. The checks are EXPECT rather than ASSERT because
// GoogleTest's fatal assertions return without a value and so cannot be used in a function that
// returns one.
std::vector<uint8_t> OpenSslHmac(const std::vector<uint8_t>& key,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> mac(32);
  unsigned int n = 0;
  // A non-null key pointer even for an empty key: OpenSSL treats null as "no key".
  static const uint8_t kEmpty = 0;
  EXPECT_NE(HMAC(EVP_sm3(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
                 data.data(), data.size(), mac.data(), &n),
            nullptr);
  EXPECT_EQ(n, 32u);
  return mac;
}

TEST(HmacSm3, MatchesOpenSslAcrossKeyAndMessageLengths) {
  std::mt19937 rng(6);
  // Keys shorter than, equal to and longer than the 64-byte block (hashed).
  for (size_t keyLength : {0u, 1u, 31u, 63u, 64u, 65u, 200u}) {
    const std::vector<uint8_t> key = RandomBytes(rng, keyLength);
    // 55 and 56 lie on either side of SM3's padding limit. Padding needs one marker byte and an
    // 8-byte length: 55 + 9 = 64 just fills a block, while 56 + 9 = 65 needs another. The key
    // block hashed first is a whole block and does not shift this.
    for (size_t n : {0u, 1u, 32u, 55u, 56u, 64u, 256u, 1000u}) {
      const std::vector<uint8_t> data = RandomBytes(rng, n);
      const std::string expected = ToHex(OpenSslHmac(key, data));
      uint8_t mac[32];
      labelengine::HmacSm3Mac(key.data(), key.size(), data.data(), data.size(), mac);
      ASSERT_EQ(ToHex(mac, 32), expected) << "key " << keyLength << " data " << n;
      ASSERT_STATUS(Sm3Hmac(key.data(), static_cast<uint32_t>(key.size()), data.data(),
                            static_cast<uint32_t>(data.size()), mac),
                    LABEL_OK);
      ASSERT_EQ(ToHex(mac, 32), expected);
      // In pieces, from the prepared key.
      const labelengine::HmacSm3Key prepared(key.data(), key.size());
      labelengine::HmacSm3 stream(prepared);
      // The split is uneven on purpose of coverage: 1000 bytes go in as 333 and 667, a single byte
      // as 0 and 1, and the empty message as two empty updates.
      stream.Update(data.data(), n / 3);
      stream.Update(data.data() + n / 3, n - n / 3);
      stream.Final(mac);
      ASSERT_EQ(ToHex(mac, 32), expected);
    }
  }
}

TEST(Pbkdf2HmacSm3, MatchesOpenSsl) {
  std::mt19937 rng(7);
  struct Case {
    size_t password, salt;
    uint32_t iterations;
    size_t out;
  };
  // SM3 gives 32 bytes per output block, so 20 cuts the first block short and 48 takes one whole
  // block and 16 bytes of a second. The 70-byte password exceeds the 64-byte HMAC block and is
  // therefore hashed first.
  const Case cases[] = {
      {8, 16, 1, 32}, {8, 16, 2, 32}, {0, 0, 3, 20}, {70, 16, 100, 48}, {6, 16, 10000, 48},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> password = RandomBytes(rng, c.password);
    const std::vector<uint8_t> salt = RandomBytes(rng, c.salt);
    std::vector<uint8_t> expected(c.out), mine(c.out);
    // Gives OpenSSL a valid pointer for the empty password; with length 0 the byte is not part of
    // the input.
    static const char kEmpty = 0;
    ASSERT_EQ(
        PKCS5_PBKDF2_HMAC(c.password ? reinterpret_cast<const char*>(password.data()) : &kEmpty,
                          static_cast<int>(c.password), salt.data(), static_cast<int>(c.salt),
                          static_cast<int>(c.iterations), EVP_sm3(), static_cast<int>(c.out),
                          expected.data()),
        1);
    labelengine::Pbkdf2HmacSm3(password.data(), password.size(), salt.data(), salt.size(),
                               c.iterations, mine.data(), mine.size());
    EXPECT_EQ(ToHex(mine), ToHex(expected)) << c.iterations << " iterations, " << c.out << " bytes";
  }
}

// Null pointers are allowed as long as their lengths are 0.
TEST(HmacSm3, EmptyKeyAndMessageMatchOpenSsl) {
  uint8_t mac[32];
  ASSERT_STATUS(Sm3Hmac(nullptr, 0, nullptr, 0, mac), LABEL_OK);
  EXPECT_EQ(ToHex(mac, 32), ToHex(OpenSslHmac({}, {})));
}

}  // namespace
