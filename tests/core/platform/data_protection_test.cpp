// SPDX-License-Identifier: Apache-2.0
// Per-user data protection, as every platform gives it: round trips, fresh
// blobs, clean failure for changed and truncated blobs, the size limit and the
// prefix that marks a protected value. What one implementation adds (the
// POSIX key file and exact blob layout) is tested beside it.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/stderr_capture.h"  // ScopedEnv
#include "support/temp_dir.h"

namespace seclabel::platform {
namespace {

using seclabel::testing::randomBytes;
using seclabel::testing::ScopedEnv;
using seclabel::testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Each test gets its own user key: the POSIX implementation keeps it under
// these folders, which the system's protection on Windows does not read.
class DataProtection : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.file("home").c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", dir.file("xdg").c_str()};
};

TEST_F(DataProtection, SecretsRoundTrip) {
  Bytes withZeros = randomBytes(64, 5);
  withZeros[0] = withZeros[31] = withZeros[63] = 0;
  for (const Bytes& secret : {Bytes{}, Bytes{'7'}, withZeros, randomBytes(4096, 9)}) {
    Bytes blob;
    ASSERT_TRUE(protectData(secret, blob)) << secret.size();
    EXPECT_GT(blob.size(), secret.size() + 5) << "prefix and the sealed secret";
    EXPECT_TRUE(hasProtectedForm(blob.data(), blob.size()));
    Bytes back{'s', 'e', 'n', 't'};
    ASSERT_TRUE(unprotectData(blob, back)) << secret.size();
    EXPECT_EQ(back, secret);
  }
}

TEST_F(DataProtection, EveryProtectionGivesANewBlob) {
  const Bytes secret{'1', '2', '3', '4'};
  Bytes first, second;
  ASSERT_TRUE(protectData(secret, first));
  ASSERT_TRUE(protectData(secret, second));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end())
      << "the secret does not appear in the clear";
}

TEST_F(DataProtection, ChangedBlobsFailCleanly) {
  const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
  Bytes blob;
  ASSERT_TRUE(protectData(secret, blob));
  struct Row {
    size_t flipAt;  // byte to change; SIZE_MAX for none
    size_t keep;    // bytes kept from the start; SIZE_MAX for all
    const char* reason;
  };
  const Row rows[] = {
      {0, SIZE_MAX, "magic"},
      {4, SIZE_MAX, "version"},
      {blob.size() / 2, SIZE_MAX, "a byte in the middle"},
      {blob.size() - 1, SIZE_MAX, "the last byte"},
      {SIZE_MAX, blob.size() - 1, "the last byte missing"},
      {SIZE_MAX, 5, "the prefix alone"},
      {SIZE_MAX, 0, "empty"},
  };
  for (const Row& row : rows) {
    Bytes changed = blob;
    if (row.flipAt != SIZE_MAX) changed[row.flipAt] ^= 0x01;
    if (row.keep != SIZE_MAX) changed.resize(row.keep);
    Bytes out{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
    EXPECT_FALSE(unprotectData(changed, out)) << row.reason;
    EXPECT_EQ(out, (Bytes{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'})) << row.reason;
  }
}

TEST_F(DataProtection, TooLongSecretsAreRefused) {
  Bytes blob{'k', 'e', 'e', 'p'};
  EXPECT_FALSE(protectData(Bytes(kMaxProtectedSecret + 1, 'x'), blob));
  EXPECT_EQ(blob, (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(ProtectedForm, NoTextHasIt) {
  // The stored form of a text keeps its first byte, which is never zero.
  struct Row {
    const char* bytes;
    size_t size;
    bool expected;
    const char* reason;
  };
  const Row rows[] = {
      {"\x01SLP\x01", 5, false, "a first byte other than zero"},
      {"SLP\x01", 4, false, "no zero byte"},
      {nullptr, 0, false, "nothing"},
      {"\0SLP", 4, false, "the magic without a version"},
      {"\0SLP\x02", 5, false, "version 2"},
      {"\0SLP\x01", 5, true, "magic and version 1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hasProtectedForm(reinterpret_cast<const uint8_t*>(row.bytes), row.size), row.expected)
        << row.reason;
  }
}

}  // namespace
}  // namespace seclabel::platform
