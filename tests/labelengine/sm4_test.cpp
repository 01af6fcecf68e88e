// SPDX-License-Identifier: Apache-2.0
// SM4 against the standard's vectors (sm4_openssl_test.cpp compares it with
// OpenSSL's ECB and CTR).
#include "sm4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_support.h"

namespace {

using labelengine::Sm4;
using labelengine_test::FromHex;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Checks single blocks against fixed results, then checks counter mode against itself with random
// data. The block test encrypts and decrypts in place and reloads the plain block before the long
// run, so that run does not depend on the earlier decryption. The counter test compares an
// in-place pass with one into a separate buffer, then undoes it.
TEST(Sm4, PublishedVectors) {
  const std::vector<uint8_t> key = FromHex("0123456789abcdeffedcba9876543210");
  Sm4 cipher(key.data());
  uint8_t block[16];
  std::memcpy(block, key.data(), 16);
  cipher.EncryptBlock(block, block);
  EXPECT_EQ(ToHex(block, 16), "681edf34d206965e86b3e94f536e4246") << "GB/T 32907 example 1";
  cipher.DecryptBlock(block, block);
  EXPECT_EQ(ToHex(block, 16), ToHex(key));

  std::memcpy(block, key.data(), 16);
  for (int i = 0; i < 1000000; ++i) cipher.EncryptBlock(block, block);
  EXPECT_EQ(ToHex(block, 16), "595298c7c6fd271f0402f804c33d3f66")
      << "GB/T 32907 example 2: 1,000,000 encryptions";
}

TEST(Sm4, CtrInPlaceEqualsOutOfPlaceAndInverts) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> key = RandomBytes(rng, 16);
  const std::vector<uint8_t> iv = RandomBytes(rng, 16);
  // 1000 bytes are 62 full blocks and 8 more bytes, so the last block is partial.
  const std::vector<uint8_t> plain = RandomBytes(rng, 1000);
  const Sm4 cipher(key.data());
  std::vector<uint8_t> separate(plain.size());
  cipher.CtrXor(iv.data(), plain.data(), separate.data(), plain.size());
  std::vector<uint8_t> inPlace = plain;
  cipher.CtrXor(iv.data(), inPlace.data(), inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, separate);
  // Counter mode XORs with a keystream, so a second pass from the same iv cancels the first.
  cipher.CtrXor(iv.data(), inPlace.data(), inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, plain);
}

}  // namespace
