// SPDX-License-Identifier: Apache-2.0
// SM3 against OpenSSL's, for every length up to 1100 bytes, large buffers and
// data at every alignment.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <vector>

#include "sm3.h"
#include "test_support.h"

namespace {

using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Hashes the same random bytes with the engine and with OpenSSL's EVP_Digest and compares the
// digests as hex. The generator has a fixed seed, so a failing length can be repeated.
std::vector<uint8_t> EngineSm3(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(32);
  labelengine::Sm3Digest(data.data(), data.size(), digest.data());
  return digest;
}

std::vector<uint8_t> OpenSslSm3(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(32);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sm3(), nullptr), 1);
  EXPECT_EQ(n, 32u);
  return digest;
}

TEST(Sm3, MatchesOpenSslForEveryLengthUpTo1100AndLargeBuffers) {
  std::mt19937 rng(1);
  std::vector<size_t> lengths;
  // Covers each remainder of the 64-byte block and the step from 55 to 56 bytes, where the padding
  // (at least 1 byte and an 8-byte length) spills into another block: 55 + 9 = 64.
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 65536u, 1000003u}) lengths.push_back(n);
  for (size_t n : lengths) {
    const std::vector<uint8_t> data = RandomBytes(rng, n);
    ASSERT_EQ(ToHex(EngineSm3(data)), ToHex(OpenSslSm3(data))) << "length " << n;
  }
}

// The compression reads the caller's bytes where they are: each start address
// within a 16-byte line, for lengths around the block and padding edges.
TEST(Sm3, MatchesOpenSslFromEveryAlignment) {
  std::mt19937 rng(4);
  for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 64u * 100 + 17}) {
    const std::vector<uint8_t> buffer = RandomBytes(rng, n + 16);
    for (size_t offset = 0; offset < 16; ++offset) {
      const std::vector<uint8_t> data(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(offset + n));
      uint8_t digest[32];
      labelengine::Sm3Digest(buffer.data() + offset, n, digest);
      ASSERT_EQ(ToHex(digest, 32), ToHex(OpenSslSm3(data)))
          << "length " << n << " at offset " << offset;
    }
  }
}

}  // namespace
