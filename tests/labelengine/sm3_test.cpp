// SPDX-License-Identifier: Apache-2.0
// SM3 against the standard's vectors, through the internal functions and the
// engine's C functions (sm3_openssl_test.cpp compares it with OpenSSL).
#include "sm3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::FromHex;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// The internal one-shot digest, which sm3_openssl_test.cpp checks against
// OpenSSL for every length up to 1100 bytes.
std::vector<uint8_t> EngineSm3(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(32);
  labelengine::Sm3Digest(data.data(), data.size(), digest.data());
  return digest;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Sm3, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
    const char* reason;
  };
  const Case cases[] = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0",
       "GB/T 32905 example 1: one block"},
      {Repeat("abcd", 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732",
       "GB/T 32905 example 2: a full block, padding in a second one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    uint8_t digest[32];
    ASSERT_STATUS(Sm3Hash(reinterpret_cast<const uint8_t*>(c.message.data()),
                          static_cast<uint32_t>(c.message.size()), digest),
                  LABEL_OK);
    EXPECT_EQ(ToHex(digest, 32), c.digest);
  }
}

// The C streaming functions, fed in pieces at several split points, give the
// one-shot digest; this covers the pending-buffer paths at every offset.
TEST(Sm3, StreamingInPiecesMatchesOneShot) {
  std::mt19937 rng(2);
  for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 300u, 1029u}) {
    const std::vector<uint8_t> data = RandomBytes(rng, n);
    const std::string expected = ToHex(EngineSm3(data));
    for (size_t piece : {1u, 3u, 7u, 55u, 64u, 65u, 200u}) {
      Sm3Context ctx;
      ASSERT_STATUS(Sm3HashInit(&ctx, nullptr, 0), LABEL_OK);
      for (size_t at = 0; at < n; at += piece) {
        const size_t len = std::min(piece, n - at);
        ASSERT_STATUS(Sm3HashPending(&ctx, data.data() + at, static_cast<uint32_t>(len)), LABEL_OK);
      }
      uint8_t digest[32];
      ASSERT_STATUS(Sm3HashFinal(digest, &ctx), LABEL_OK);
      EXPECT_EQ(ToHex(digest, 32), expected) << "length " << n << " pieces of " << piece;
    }
  }
}

// Two updates split at every offset give the one-shot digest: the pending
// bytes of the first meet the whole blocks of the second at each position.
TEST(Sm3, UpdatesSplitAtEveryOffsetMatchOneShot) {
  std::mt19937 rng(3);
  for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 64u * 5 + 7}) {
    const std::vector<uint8_t> data = RandomBytes(rng, n);
    const std::string expected = ToHex(EngineSm3(data));
    for (size_t split = 0; split <= n; ++split) {
      labelengine::Sm3State s;
      labelengine::Sm3Init(&s);
      labelengine::Sm3Update(&s, data.data(), split);
      labelengine::Sm3Update(&s, data.data() + split, n - split);
      uint8_t digest[32];
      labelengine::Sm3Final(&s, digest);
      ASSERT_EQ(ToHex(digest, 32), expected) << "length " << n << " split at " << split;
    }
  }
}

TEST(Sm3, ContextIsPlainCallerStorage) {
  // The context holds the whole state: a copy taken mid-stream continues
  // independently of the original.
  const std::vector<uint8_t> data = FromHex("0102030405060708090a0b0c0d0e0f10111213");
  Sm3Context a;
  ASSERT_STATUS(Sm3HashInit(&a, nullptr, 0), LABEL_OK);
  ASSERT_STATUS(Sm3HashPending(&a, data.data(), 10), LABEL_OK);
  Sm3Context b;
  std::memcpy(&b, &a, sizeof a);
  ASSERT_STATUS(Sm3HashPending(&a, data.data() + 10, static_cast<uint32_t>(data.size() - 10)),
                LABEL_OK);
  ASSERT_STATUS(Sm3HashPending(&b, data.data() + 10, static_cast<uint32_t>(data.size() - 10)),
                LABEL_OK);
  uint8_t da[32], db[32];
  ASSERT_STATUS(Sm3HashFinal(da, &a), LABEL_OK);
  ASSERT_STATUS(Sm3HashFinal(db, &b), LABEL_OK);
  EXPECT_EQ(ToHex(da, 32), ToHex(EngineSm3(data)));
  EXPECT_EQ(ToHex(db, 32), ToHex(da, 32));
}

TEST(Sm3, CFunctionsRejectBadArguments) {
  Sm3Context ctx;
  uint8_t digest[32];
  const uint8_t byte = 0;
  EXPECT_STATUS(Sm3Hash(nullptr, 1, digest), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3Hash(&byte, 1, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3HashInit(nullptr, nullptr, 0), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3HashInit(&ctx, &byte, 1), LABEL_E_INVALID_ARG);
  ASSERT_STATUS(Sm3HashInit(&ctx, nullptr, 0), LABEL_OK);
  EXPECT_STATUS(Sm3HashPending(nullptr, &byte, 1), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3HashPending(&ctx, nullptr, 1), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3HashPending(&ctx, nullptr, 0), LABEL_OK);
  EXPECT_STATUS(Sm3HashFinal(nullptr, &ctx), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3HashFinal(digest, nullptr), LABEL_E_INVALID_ARG);
  // Empty input through null data is the digest of the empty message.
  ASSERT_STATUS(Sm3Hash(nullptr, 0, digest), LABEL_OK);
  EXPECT_EQ(ToHex(digest, 32), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b")
      << "SM3 of the empty message";
}

TEST(Sm3, GarbageContextStaysInBounds) {
  // A caller's context is untrusted: any bit count must keep the pending
  // offset inside the buffer (ASan would report otherwise).
  for (uint64_t bits : {~uint64_t{0}, uint64_t{0x1f8}, uint64_t{0x1ff}, uint64_t{7}}) {
    Sm3Context ctx;
    std::memset(&ctx, 0xa5, sizeof ctx);
    ctx.bitCount = bits;
    const uint8_t data[100] = {};
    EXPECT_STATUS(Sm3HashPending(&ctx, data, sizeof data), LABEL_OK);
    uint8_t digest[32];
    EXPECT_STATUS(Sm3HashFinal(digest, &ctx), LABEL_OK);
  }
}

}  // namespace
