// SPDX-License-Identifier: Apache-2.0
// label_encode / label_decode: round trips, authentication, in-place use and
// the encoded layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "key_objects.h"
#include "label_engine.h"
#include "sm4.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;

// Gives each test one open key of level 7 in the engine home that the base class sets up. The base
// is set up first and torn down last, so the key lives entirely within that home's lifetime.
class BlockCodecTest : public labelengine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    EngineHomeTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use key_ without
    // checking it.
    ASSERT_STATUS(label_open_key(&key_, 7), LABEL_OK);
    ASSERT_NE(key_, 0u);
  }
  void TearDown() override {
    label_close_key(&key_);
    EngineHomeTest::TearDown();
  }
  LabelKeyHandle key_ = 0;
  // The seed is fixed and the fixture is built anew for each test, so a failure repeats with the
  // same bytes.
  std::mt19937 rng_{8};
};

TEST_F(BlockCodecTest, RoundTripsAndIsDeterministic) {
  for (int i = 0; i < 50; ++i) {
    const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain);
    uint8_t a[kEncoded], b[kEncoded], back[kPlain];
    ASSERT_STATUS(label_encode(key_, plain.data(), a), LABEL_OK);
    // The tag depends only on the key and the plain block, and the counter only on the tag. With
    // no random nonce, a second encoding must give the same bytes.
    ASSERT_STATUS(label_encode(key_, plain.data(), b), LABEL_OK);
    EXPECT_EQ(ToHex(a, kEncoded), ToHex(b, kEncoded));
    // Skips the 8 tag bytes, so that body and plain block are compared at equal length.
    EXPECT_NE(ToHex(a + 8, kPlain), ToHex(plain)) << "the body is encrypted";
    ASSERT_STATUS(label_decode(key_, a, back), LABEL_OK);
    ASSERT_EQ(ToHex(back, kPlain), ToHex(plain));
  }
}

TEST_F(BlockCodecTest, EncodedLayoutIsTagThenCounterModeUnderTheFileKeys) {
  // Rebuild the encoding from the key object's own parts: tag = HMAC prefix,
  // body = SM4-CTR with counter block tag || 0.
  const auto object = labelengine::FindKey(key_);  // holds the key object while used
  ASSERT_NE(object, nullptr);
  const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain);
  uint8_t encoded[kEncoded];
  ASSERT_STATUS(label_encode(key_, plain.data(), encoded), LABEL_OK);
  uint8_t mac[32];
  // The MAC is 32 bytes long, but only its first 8 go into the block, where they serve both as the
  // tag and as the start of the counter block.
  object->blockMac.Mac(plain.data(), plain.size(), mac);
  EXPECT_EQ(ToHex(encoded, 8), ToHex(mac, 8));
  uint8_t iv[16] = {};
  std::memcpy(iv, mac, 8);
  uint8_t body[kPlain];
  object->dataCipher.CtrXor(iv, plain.data(), body, kPlain);
  EXPECT_EQ(ToHex(encoded + 8, kPlain), ToHex(body, kPlain));
}

// Covers both parts of the block. A change in the body decrypts to another plain block, whose MAC
// no longer fits the tag. A change in the tag alters the counter start as well as the value
// compared.
TEST_F(BlockCodecTest, EveryChangedByteIsRejectedAndOutputUntouched) {
  const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain);
  uint8_t encoded[kEncoded];
  ASSERT_STATUS(label_encode(key_, plain.data(), encoded), LABEL_OK);
  for (size_t pos = 0; pos < kEncoded; ++pos) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      uint8_t bad[kEncoded];
      std::memcpy(bad, encoded, kEncoded);
      bad[pos] ^= flip;
      uint8_t out[kPlain];
      // The fill pattern makes a write visible: a decoder that released plain bytes before
      // checking the tag would replace some of the 0x5a bytes.
      std::memset(out, 0x5a, sizeof out);
      ASSERT_STATUS(label_decode(key_, bad, out), LABEL_E_DECODE) << "byte " << pos;
      for (uint8_t b : out) ASSERT_EQ(b, 0x5a) << "plain bytes written for byte " << pos;
    }
  }
  // Pins the numeric value of the error code, which callers may compare as an unsigned number.
  EXPECT_EQ(static_cast<uint32_t>(LABEL_E_DECODE), 0x80000001u);
}

// Input and output start at the same address but differ in length, so the body moves 8 bytes up
// when encoding and 8 bytes down when decoding. The buffer must have room for kEncoded bytes even
// though the plain block fills only the first kPlain.
TEST_F(BlockCodecTest, InPlaceEncodeAndDecode) {
  const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain);
  uint8_t expected[kEncoded];
  ASSERT_STATUS(label_encode(key_, plain.data(), expected), LABEL_OK);
  uint8_t buffer[kEncoded] = {};
  std::memcpy(buffer, plain.data(), kPlain);
  ASSERT_STATUS(label_encode(key_, buffer, buffer), LABEL_OK);
  EXPECT_EQ(ToHex(buffer, kEncoded), ToHex(expected, kEncoded));
  // Only the first kPlain bytes are plain text after this call, and they are the input of the next
  // encoding.
  ASSERT_STATUS(label_decode(key_, buffer, buffer), LABEL_OK);
  EXPECT_EQ(ToHex(buffer, kPlain), ToHex(plain));
  // A failed in-place decode leaves the encoded block as it was.
  ASSERT_STATUS(label_encode(key_, buffer, buffer), LABEL_OK);
  // Byte 100 lies behind the 8 tag bytes, at index 92 of the body, so the decoder must decrypt
  // before it can notice the change. The copy then shows that this work did not reach the caller's
  // buffer.
  buffer[100] ^= 1;
  uint8_t copy[kEncoded];
  std::memcpy(copy, buffer, kEncoded);
  EXPECT_STATUS(label_decode(key_, buffer, buffer), LABEL_E_DECODE);
  EXPECT_EQ(ToHex(buffer, kEncoded), ToHex(copy, kEncoded));
}

TEST_F(BlockCodecTest, KeysAreIndependent) {
  // Two keys of the same level, and a key of another level: each rejects the
  // other's blocks, and they encode one plain block differently.
  LabelKeyHandle sameLevel = 0, otherLevel = 0;
  // Opening level 7 again must give a new key and not the one in key_; the level alone does not
  // determine the key.
  ASSERT_STATUS(label_open_key(&sameLevel, 7), LABEL_OK);
  ASSERT_STATUS(label_open_key(&otherLevel, 8), LABEL_OK);
  const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain);
  uint8_t mine[kEncoded], theirs[kEncoded], out[kPlain];
  ASSERT_STATUS(label_encode(key_, plain.data(), mine), LABEL_OK);
  for (LabelKeyHandle other : {sameLevel, otherLevel}) {
    ASSERT_STATUS(label_encode(other, plain.data(), theirs), LABEL_OK);
    EXPECT_NE(ToHex(mine, kEncoded), ToHex(theirs, kEncoded));
    // Checked in both directions, as each key has to refuse what the other one made.
    EXPECT_STATUS(label_decode(other, mine, out), LABEL_E_DECODE);
    EXPECT_STATUS(label_decode(key_, theirs, out), LABEL_E_DECODE);
  }
  label_close_key(&sameLevel);
  label_close_key(&otherLevel);
}

// The optional pair: count blocks in one call, byte for byte as count calls
// of label_encode and label_decode.
TEST_F(BlockCodecTest, BlockRunsCodeAsTheOneBlockFunctions) {
  // The counts surround a run of 16 blocks, and 100 is six such runs and four blocks more, so full
  // and partial runs are both compared with the one-block calls.
  for (uint32_t count : {1u, 15u, 16u, 17u, 100u}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> plain = RandomBytes(rng_, kPlain * count);
    std::vector<uint8_t> expected(kEncoded * count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_STATUS(label_encode(key_, &plain[kPlain * i], &expected[kEncoded * i]), LABEL_OK);
    }
    std::vector<uint8_t> encoded(kEncoded * count);
    ASSERT_STATUS(label_encode_blocks(key_, plain.data(), encoded.data(), count), LABEL_OK);
    EXPECT_EQ(ToHex(encoded), ToHex(expected));
    std::vector<uint8_t> back(kPlain * count);
    ASSERT_STATUS(label_decode_blocks(key_, encoded.data(), back.data(), count), LABEL_OK);
    EXPECT_EQ(ToHex(back), ToHex(plain));
    // A changed byte in the last block fails the run as label_decode fails it.
    encoded[encoded.size() - 1] ^= 0x04;
    EXPECT_STATUS(label_decode_blocks(key_, encoded.data(), back.data(), count), LABEL_E_DECODE);
  }
}

TEST_F(BlockCodecTest, BlockRunsCheckTheirArguments) {
  uint8_t plain[kPlain] = {}, encoded[kEncoded] = {};
  // Makes a genuine block for the decode calls below, so that a row can fail only for the reason
  // it names and not for a bad tag.
  ASSERT_STATUS(label_encode(key_, plain, encoded), LABEL_OK);
  LabelKeyHandle closed = 0;
  ASSERT_STATUS(label_open_key(&closed, 7), LABEL_OK);
  // The value is saved before the close, which gets the variable's address and so could change it.
  const LabelKeyHandle stale = closed;
  label_close_key(&closed);
  struct Row {
    const char* reason;
    LabelKeyHandle key;
    bool nullIn, nullOut;
    uint32_t count;
    int32_t expected;
  };
  // Each failing row breaks one argument and keeps the others good, so the expected status does
  // not depend on which check comes first. The first row shows that a count of zero succeeds even
  // with null buffers.
  const Row rows[] = {
      {"nothing to code, no buffers", key_, true, true, 0, LABEL_OK},
      {"no input", key_, true, false, 1, LABEL_E_INVALID_ARG},
      {"no output", key_, false, true, 1, LABEL_E_INVALID_ARG},
      {"the zero handle", 0, false, false, 1, LABEL_E_BAD_KEY},
      {"a closed handle", stale, false, false, 1, LABEL_E_BAD_KEY},
      {"a garbage handle", 0x123456789abcdefull, false, false, 1, LABEL_E_BAD_KEY},
  };
  for (const Row& row : rows) {
    // Room for one block is enough, as no row has a count above 1.
    uint8_t encodeOut[kEncoded], decodeOut[kPlain];
    EXPECT_EQ(label_encode_blocks(row.key, row.nullIn ? nullptr : plain,
                                  row.nullOut ? nullptr : encodeOut, row.count),
              row.expected)
        << row.reason;
    EXPECT_EQ(label_decode_blocks(row.key, row.nullIn ? nullptr : encoded,
                                  row.nullOut ? nullptr : decodeOut, row.count),
              row.expected)
        << row.reason;
  }
}

// The runs with the digest: as label_encode_blocks / label_decode_blocks and
// Sm3HashPending over the plain bytes, one call; the context untouched by a
// call that fails.
TEST_F(BlockCodecTest, RunsWithTheDigestAreTheRunsAndTheDigestApart) {
  const struct {
    uint32_t count;
    uint32_t before;  // bytes in the context before the call
    uint32_t digestBytes;
    const char* reason;
  } rows[] = {
      {0, 0, 0, "nothing to code"},
      {1, 0, 256, "one block"},
      {32, 0, 32 * 256 - 5, "a run, the digest short of its end"},
      {45, 64, 45 * 256, "a run and a part, after a whole SM3 block"},
      {45, 3, 45 * 256, "after bytes pending in the context"},
      {90, 0, 70 * 256, "the digest stops in the third run"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const std::vector<uint8_t> before = RandomBytes(rng_, row.before);
    const std::vector<uint8_t> plain = RandomBytes(rng_, size_t{kPlain} * row.count);
    std::vector<uint8_t> apart(size_t{kEncoded} * row.count + 1), joined(apart.size());
    Sm3Context a{}, b{};
    ASSERT_STATUS(Sm3HashInit(&a, nullptr, 0), LABEL_OK);
    ASSERT_STATUS(Sm3HashPending(&a, before.data(), row.before), LABEL_OK);
    b = a;
    ASSERT_STATUS(label_encode_blocks(key_, plain.data(), apart.data(), row.count), LABEL_OK);
    ASSERT_STATUS(Sm3HashPending(&a, plain.data(), row.digestBytes), LABEL_OK);
    ASSERT_STATUS(
        label_encode_blocks_sm3(key_, plain.data(), joined.data(), row.count, &b, row.digestBytes),
        LABEL_OK);
    EXPECT_EQ(ToHex(joined), ToHex(apart));
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(&b), sizeof b),
              ToHex(reinterpret_cast<const uint8_t*>(&a), sizeof a));

    std::vector<uint8_t> back(size_t{kPlain} * row.count + 1);
    Sm3Context c{};
    ASSERT_STATUS(Sm3HashInit(&c, nullptr, 0), LABEL_OK);
    ASSERT_STATUS(Sm3HashPending(&c, before.data(), row.before), LABEL_OK);
    ASSERT_STATUS(
        label_decode_blocks_sm3(key_, joined.data(), back.data(), row.count, &c, row.digestBytes),
        LABEL_OK);
    EXPECT_EQ(ToHex(back.data(), plain.size()), ToHex(plain));
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(&c), sizeof c),
              ToHex(reinterpret_cast<const uint8_t*>(&a), sizeof a));

    if (row.count != 0) {
      // A changed block: refused, and the context is as it was.
      joined[joined.size() / 2] ^= 0x01;
      Sm3Context d = c;
      EXPECT_STATUS(
          label_decode_blocks_sm3(key_, joined.data(), back.data(), row.count, &d, row.digestBytes),
          LABEL_E_DECODE);
      EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(&d), sizeof d),
                ToHex(reinterpret_cast<const uint8_t*>(&c), sizeof c));
    }
  }
}

TEST_F(BlockCodecTest, RunsWithTheDigestRefuseBadArgumentsAndLeaveTheContext) {
  uint8_t plain[2 * kPlain] = {}, encoded[2 * kEncoded] = {};
  ASSERT_STATUS(label_encode_blocks(key_, plain, encoded, 2), LABEL_OK);
  Sm3Context context{};
  ASSERT_STATUS(Sm3HashInit(&context, nullptr, 0), LABEL_OK);
  const Sm3Context kept = context;
  const struct {
    const char* reason;
    LabelKeyHandle key;
    bool nullContext;
    uint32_t digestBytes;
    int32_t expected;
  } rows[] = {
      {"no context", key_, true, 0, LABEL_E_INVALID_ARG},
      {"a digest longer than the blocks", key_, false, 2 * kPlain + 1, LABEL_E_INVALID_ARG},
      {"the largest length", key_, false, 0xffffffffu, LABEL_E_INVALID_ARG},
      {"the zero handle", 0, false, 10, LABEL_E_BAD_KEY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    Sm3Context* ctx = row.nullContext ? nullptr : &context;
    uint8_t out[2 * kEncoded];
    EXPECT_STATUS(label_encode_blocks_sm3(row.key, plain, out, 2, ctx, row.digestBytes),
                  row.expected);
    EXPECT_STATUS(label_decode_blocks_sm3(row.key, encoded, out, 2, ctx, row.digestBytes),
                  row.expected);
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(&context), sizeof context),
              ToHex(reinterpret_cast<const uint8_t*>(&kept), sizeof kept));
  }
}

}  // namespace
