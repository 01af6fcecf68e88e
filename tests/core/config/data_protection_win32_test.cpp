// Per-user data protection on Windows: the system's DPAPI blob behind this
// library's prefix. Round trips, fresh blobs, clean failure for changed blobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/data_protection.h"
#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::randomBytes;
using Bytes = std::vector<uint8_t>;

TEST(DataProtection, SecretsRoundTrip) {
  // The longer secret has zero bytes at its start, inside and at its end, so a copy that treats
  // the secret as text would lose part of it.
  Bytes withZeros = randomBytes(64, 5);
  withZeros[0] = withZeros[31] = withZeros[63] = 0;
  for (const Bytes& secret : {Bytes{}, Bytes{'7'}, withZeros, randomBytes(4096, 9)}) {
    Bytes blob;
    ASSERT_TRUE(protectData(secret, blob)) << secret.size();
    // The prefix is five bytes: a zero byte, SLP and the version byte 1. The comparison is strict,
    // so even the empty secret must give more than a bare prefix.
    EXPECT_GT(blob.size(), secret.size() + 5) << "prefix and the system's blob";
    EXPECT_TRUE(hasProtectedForm(blob.data(), blob.size()));
    // Starting with old content shows that the result replaces the output. For the empty secret,
    // an output left alone would still hold these four bytes.
    Bytes back{'s', 'e', 'n', 't'};
    ASSERT_TRUE(unprotectData(blob, back)) << secret.size();
    EXPECT_EQ(back, secret);
  }
}

TEST(DataProtection, EveryProtectionGivesANewBlob) {
  const Bytes secret{'1', '2', '3', '4'};
  Bytes first, second;
  ASSERT_TRUE(protectData(secret, first));
  ASSERT_TRUE(protectData(secret, second));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end())
      << "the secret does not appear in the clear";
}

TEST(DataProtection, ChangedBlobsFailCleanly) {
  const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
  Bytes blob;
  ASSERT_TRUE(protectData(secret, blob));
  std::vector<Bytes> changed;
  // Offsets 0 and 4 lie in the prefix. A blob of this six-byte secret has at least 12 bytes, so
  // the middle (6 or later) and the last byte lie in the system's part.
  for (size_t at : {size_t{0}, size_t{4}, blob.size() / 2, blob.size() - 1}) {
    Bytes one = blob;
    one[at] ^= 0x01;
    changed.push_back(one);
  }
  changed.push_back(Bytes(blob.begin(), blob.end() - 1));
  // Five bytes are the whole prefix with no system blob behind it.
  changed.push_back(Bytes(blob.begin(), blob.begin() + 5));
  changed.push_back(Bytes{});
  for (const Bytes& bad : changed) {
    Bytes out{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
    EXPECT_FALSE(unprotectData(bad, out)) << bad.size();
    EXPECT_EQ(out, (Bytes{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'})) << bad.size();
  }
}

TEST(DataProtection, TooLongSecretsAreRefused) {
  Bytes blob{'k', 'e', 'e', 'p'};
  EXPECT_FALSE(protectData(Bytes(kMaxProtectedSecret + 1, 'x'), blob));
  EXPECT_EQ(blob, (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(ProtectedForm, NoTextHasIt) {
  EXPECT_FALSE(hasProtectedForm(reinterpret_cast<const uint8_t*>("\x01SLP\x01"), 5));
  EXPECT_FALSE(hasProtectedForm(reinterpret_cast<const uint8_t*>("SLP\x01"), 4));
  EXPECT_FALSE(hasProtectedForm(nullptr, 0));
  // The four bytes match, but the version byte is absent.
  EXPECT_FALSE(hasProtectedForm(reinterpret_cast<const uint8_t*>("\0SLP"), 4));
  EXPECT_FALSE(hasProtectedForm(reinterpret_cast<const uint8_t*>("\0SLP\x02"), 5)) << "version 2";
  EXPECT_TRUE(hasProtectedForm(reinterpret_cast<const uint8_t*>("\0SLP\x01"), 5));
}

}  // namespace
}  // namespace seclabel::platform
