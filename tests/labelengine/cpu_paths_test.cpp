// SPDX-License-Identifier: Apache-2.0
// Every vector path of SM4-CTR, of the SM3 compression and of the block codec
// against the portable code, and the choice of the path. Each path runs where this CPU has it and
// is skipped (saying so) elsewhere; the portable path runs everywhere.
#include "cpu_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_codec.h"
#include "key_objects.h"
#include "label_engine.h"
#include "sm3.h"
#include "sm4.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine::CpuPath;
using labelengine::CpuPathName;
using labelengine::CpuSupports;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;
constexpr size_t kTag = LABEL_BLOCK_TAG_SIZE;

constexpr CpuPath kAllPaths[] = {CpuPath::kPortable,  CpuPath::kAesNi,    CpuPath::kAvx2AesNi,
                                 CpuPath::kAvx2Vaes,  CpuPath::kAvx2Gfni, CpuPath::kAvx512Vaes,
                                 CpuPath::kAvx512Gfni};

// Turns hyphens into underscores, because GoogleTest accepts only letters, digits and underscores
// in the name of a parameter.
std::string PathName(const ::testing::TestParamInfo<CpuPath>& info) {
  std::string name = CpuPathName(info.param);
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

class CpuPathsTest : public ::testing::TestWithParam<CpuPath> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test calls instructions that
    // the CPU does not have.
    if (!CpuSupports(GetParam())) {
      GTEST_SKIP() << "this CPU lacks the " << CpuPathName(GetParam()) << " path";
    }
  }
  // The seed depends on the path, so paths see different data while each one repeats its own from
  // run to run.
  std::mt19937 rng_{static_cast<unsigned>(GetParam()) * 7919u + 1u};
};

// The counter block: 8 random bytes, then the low 64 bits given.
std::vector<uint8_t> Iv(std::mt19937& rng, uint64_t low) {
  std::vector<uint8_t> iv = RandomBytes(rng, 16);
  // Stores the value big-endian in bytes 8 to 15, the order in which SM4-CTR counts. For
  // 0xfffffff9, bytes 8 to 11 are 0, bytes 12 to 14 are 0xff and byte 15 is 0xf9.
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(low >> (8 * i));
  return iv;
}

// One length and one counter start. When allOnes is set, the test overwrites the whole counter
// block and low has no effect.
struct CtrCase {
  const char* reason;
  size_t length;
  uint64_t low;  // the counter block's low 64 bits
  bool allOnes;  // the whole counter block 0xff..ff: the 128-bit counter wraps
};

// The counter starts are chosen by where the carry falls. From 0xfffffff9, the low word overflows
// at block 7, counted from 0, inside the first batch of 16. From 0xfffffff0 it overflows at block
// 16, the first of the next batch. From 0xfffffffffffffffd, block 3 has a zero low half and a high
// half one larger. With all ones, block 1 already uses counter zero.
const CtrCase kCtrCases[] = {
    {"nothing to code", 0, 7, false},
    {"part of one SM4 block", 5, 7, false},
    {"one 4-block batch", 64, 7, false},
    {"one 8-block batch", 128, 7, false},
    {"one 16-block batch, a whole 256-byte block", 256, 0, false},
    {"two 16-block batches at once", 512, 0, false},
    {"wide step, a single batch, then a tail", 512 + 256 + 17, 3, false},
    {"a tail of one byte after whole batches", 1025, 9, false},
    {"the low word carries inside a batch", 1000, 0xfffffff9u, false},
    {"the low word carries exactly at a batch boundary", 1024, 0xfffffff0u, false},
    {"the low 64 bits wrap into the high half", 999, 0xfffffffffffffffdull, false},
    {"the whole 128-bit counter wraps to zero", 600, 0, true},
    {"many batches", (1u << 16) + 3, 0x12345678u, false},
};

TEST_P(CpuPathsTest, Sm4CtrMatchesThePortableCodeInTheCaseTable) {
  for (const CtrCase& c : kCtrCases) {
    SCOPED_TRACE(c.reason);
    const std::vector<uint8_t> key = RandomBytes(rng_, 16);
    std::vector<uint8_t> iv = Iv(rng_, c.low);
    if (c.allOnes) std::memset(iv.data(), 0xff, iv.size());
    const std::vector<uint8_t> plain = RandomBytes(rng_, c.length);
    const labelengine::Sm4 cipher(key.data());
    std::vector<uint8_t> expected(c.length), mine(c.length);
    // The portable result is the standard for the others. The same iv buffer goes into each call,
    // so the comparison also relies on the cipher leaving it unchanged.
    cipher.CtrXorOnPath(CpuPath::kPortable, iv.data(), plain.data(), expected.data(), c.length);
    cipher.CtrXorOnPath(GetParam(), iv.data(), plain.data(), mine.data(), c.length);
    ASSERT_EQ(ToHex(mine), ToHex(expected));
    // In place gives the same bytes.
    std::vector<uint8_t> inPlace = plain;
    cipher.CtrXorOnPath(GetParam(), iv.data(), inPlace.data(), inPlace.data(), c.length);
    ASSERT_EQ(ToHex(inPlace), ToHex(expected));
  }
}

TEST_P(CpuPathsTest, Sm4CtrMatchesThePortableCodeOverRandomLengthsKeysAndCounters) {
  // Both ends are included, so empty input can occur as well as lengths that are no multiple of
  // 16.
  std::uniform_int_distribution<size_t> length(0, 5000);
  for (int i = 0; i < 300; ++i) {
    const std::vector<uint8_t> key = RandomBytes(rng_, 16);
    // One in four counters sits within a batch of a carry out of the low word.
    std::vector<uint8_t> iv = RandomBytes(rng_, 16);
    // Sets bytes 12 to 14 and leaves byte 15 random, so the low word is 0xffffff00 plus that byte.
    // With 0xf0 in byte 15, the carry comes after 16 blocks, or 256 bytes; a shorter text ends
    // before it.
    if (i % 4 == 0) std::memset(iv.data() + 12, 0xff, 3);
    const size_t n = length(rng_);
    const std::vector<uint8_t> plain = RandomBytes(rng_, n);
    const labelengine::Sm4 cipher(key.data());
    std::vector<uint8_t> expected(n), mine(n);
    cipher.CtrXorOnPath(CpuPath::kPortable, iv.data(), plain.data(), expected.data(), n);
    cipher.CtrXorOnPath(GetParam(), iv.data(), plain.data(), mine.data(), n);
    ASSERT_EQ(ToHex(mine), ToHex(expected)) << "length " << n << " iv " << ToHex(iv);
  }
}

// A key object as label_open_key makes one, from random secrets.
std::unique_ptr<labelengine::KeyObject> RandomKey(std::mt19937& rng, uint8_t level) {
  // The key is made directly from random secrets, so these tests need neither an engine home nor
  // an open handle.
  labelengine::FileSecret secret;
  labelengine::LevelKey levelKey;
  const std::vector<uint8_t> a = RandomBytes(rng, secret.size());
  const std::vector<uint8_t> b = RandomBytes(rng, levelKey.size());
  std::memcpy(secret.data(), a.data(), a.size());
  std::memcpy(levelKey.data(), b.data(), b.size());
  return labelengine::MakeKeyObject(level, secret, levelKey);
}

// The encoding rebuilt from the portable parts: tag = HMAC prefix, body =
// SM4-CTR from tag || 0.
std::vector<uint8_t> ReferenceEncoding(const labelengine::KeyObject& key,
                                       const std::vector<uint8_t>& plain) {
  const size_t count = plain.size() / kPlain;
  std::vector<uint8_t> out(count * kEncoded);
  for (size_t i = 0; i < count; ++i) {
    uint8_t mac[32];
    // Each block gets its own MAC call and its own counter start, so nothing here depends on lanes
    // or runs.
    key.blockMac.Mac(&plain[i * kPlain], kPlain, mac);
    uint8_t iv[16] = {};
    std::memcpy(iv, mac, kTag);
    std::memcpy(&out[i * kEncoded], mac, kTag);
    // The path is named explicitly, because a call that chose its own path could run the very code
    // under test.
    key.dataCipher.CtrXorOnPath(CpuPath::kPortable, iv, &plain[i * kPlain],
                                &out[i * kEncoded + kTag], kPlain);
  }
  return out;
}

struct Sm3Case {
  const char* reason;
  size_t blocks;
  size_t offset;  // where the blocks start in the buffer: 0 is 64-byte aligned
};

const Sm3Case kSm3Cases[] = {
    {"no block: the state stays", 0, 0},
    {"one block", 1, 0},
    {"one block from an odd address", 1, 1},
    {"two blocks, the second fed from the first's expansion buffers", 2, 0},
    {"three blocks from an address 4 bytes off", 3, 4},
    {"a 16-byte aligned start that is not 64-byte aligned", 5, 16},
    {"many blocks from an odd address", 257, 13},
};

TEST_P(CpuPathsTest, Sm3CompressionMatchesThePortableCode) {
  for (const Sm3Case& c : kSm3Cases) {
    SCOPED_TRACE(c.reason);
    // Random bytes before and after the blocks: a path that reads outside
    // [offset, offset + 64 * blocks) gives another state.
    alignas(64) uint8_t buffer[64 * 258 + 64];
    const std::vector<uint8_t> bytes = RandomBytes(rng_, sizeof buffer);
    std::memcpy(buffer, bytes.data(), sizeof buffer);
    const std::vector<uint8_t> start = RandomBytes(rng_, 32);
    uint32_t expected[8], mine[8];
    std::memcpy(expected, start.data(), sizeof expected);
    std::memcpy(mine, start.data(), sizeof mine);
    labelengine::Sm3CompressOnPath(CpuPath::kPortable, expected, buffer + c.offset, c.blocks);
    labelengine::Sm3CompressOnPath(GetParam(), mine, buffer + c.offset, c.blocks);
    ASSERT_EQ(ToHex(reinterpret_cast<const uint8_t*>(mine), sizeof mine),
              ToHex(reinterpret_cast<const uint8_t*>(expected), sizeof expected));
    ASSERT_EQ(std::memcmp(buffer, bytes.data(), sizeof buffer), 0) << "the input was written";
    if (c.blocks == 0) {
      ASSERT_EQ(ToHex(reinterpret_cast<const uint8_t*>(mine), sizeof mine), ToHex(start));
    }
  }
}

struct RunCase {
  const char* reason;
  size_t count;
};

// AVX2 takes up to two groups of 8 lanes per call, AVX-512 two groups of 16;
// a run is 32 blocks.
const RunCase kRunCases[] = {
    {"a single block: one lane used", 1},
    {"too few blocks for the lanes: one tag after another", 3},
    {"one block past a group of 8 lanes: the second group holds one", 9},
    {"a group of 8 lanes and half of another", 12},
    {"one short of a group of 16 lanes", 15},
    {"exactly two groups of 8 or one of 16", 16},
    {"one block past a group of 16: the second one holds a single block", 17},
    {"a group of 16 and four blocks: the four in lanes of their own", 20},
    {"a group of 16 and half of another", 24},
    {"one short of a full run: the second group's last lane repeats a block", 31},
    {"exactly one run of two full groups of 16", 32},
    {"a full run and one block more", 33},
    {"many runs, the last one partial", 4000},
};

TEST_P(CpuPathsTest, BlockRunsEncodeAsTheReferenceAndDecodeBack) {
  const auto key = RandomKey(rng_, 3);
  ASSERT_NE(key, nullptr);
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.reason);
    const std::vector<uint8_t> plain = RandomBytes(rng_, c.count * kPlain);
    const std::vector<uint8_t> expected = ReferenceEncoding(*key, plain);
    std::vector<uint8_t> encoded(c.count * kEncoded);
    labelengine::EncodeBlocks(*key, plain.data(), encoded.data(), c.count, GetParam());
    ASSERT_EQ(ToHex(encoded), ToHex(expected));

    std::vector<uint8_t> decoded(c.count * kPlain);
    ASSERT_STATUS(
        labelengine::DecodeBlocks(*key, encoded.data(), decoded.data(), c.count, GetParam()),
        LABEL_OK);
    ASSERT_EQ(ToHex(decoded), ToHex(plain));

    // In place: the encoding grows into the buffer, the decoding shrinks back.
    std::vector<uint8_t> buffer(c.count * kEncoded);
    // Plain block i starts at i * kPlain and its encoding at i * kEncoded, which is 8 * i bytes
    // further on. The output of block 0 thus ends 8 bytes inside plain block 1, and the last of
    // 4000 blocks moves by 31992 bytes. An encoder that wrote a block before reading the input
    // beneath it would corrupt the later blocks.
    std::memcpy(buffer.data(), plain.data(), plain.size());
    labelengine::EncodeBlocks(*key, buffer.data(), buffer.data(), c.count, GetParam());
    ASSERT_EQ(ToHex(buffer), ToHex(expected));
    ASSERT_STATUS(
        labelengine::DecodeBlocks(*key, buffer.data(), buffer.data(), c.count, GetParam()),
        LABEL_OK);
    // Only the first plain.size() bytes are compared, as the encoded form was longer and the rest
    // of the buffer is not part of the result.
    ASSERT_EQ(ToHex(buffer.data(), plain.size()), ToHex(plain));
  }
}

TEST_P(CpuPathsTest, BlockRunDecodingFailsOnAnyChangedBlock) {
  const auto key = RandomKey(rng_, 5);
  ASSERT_NE(key, nullptr);
  constexpr size_t kCount = 60;
  const std::vector<uint8_t> plain = RandomBytes(rng_, kCount * kPlain);
  std::vector<uint8_t> encoded(kCount * kEncoded);
  labelengine::EncodeBlocks(*key, plain.data(), encoded.data(), kCount, GetParam());
  struct Change {
    const char* reason;
    size_t count;  // the blocks decoded, from the first
    size_t block;
    size_t offset;
  };
  const Change changes[] = {
      {"the first block's tag", kCount, 0, 0},
      {"a body byte in the first group's last lane", kCount, 15, kTag + 100},
      {"the first lane of the second group of 16", kCount, 16, kTag},
      {"a tag byte in a partly filled second group", 20, 18, 3},
      {"a body byte in the second group's last lane", kCount, 31, kTag + 200},
      {"the last block of a run one short of full", 31, 30, kEncoded - 1},
      {"the first block of the second run", kCount, 32, kTag},
      {"the second group of a partly filled last run", kCount, 50, kTag + 7},
      {"the last byte of the last block", kCount, kCount - 1, kEncoded - 1},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.reason);
    std::vector<uint8_t> damaged = encoded;
    damaged[c.block * kEncoded + c.offset] ^= 0x10;
    std::vector<uint8_t> out(kCount * kPlain);
    EXPECT_STATUS(labelengine::DecodeBlocks(*key, damaged.data(), out.data(), c.count, GetParam()),
                  LABEL_E_DECODE);
    // The blocks before the damaged one still decode, those of its own run
    // included.
    EXPECT_STATUS(labelengine::DecodeBlocks(*key, damaged.data(), out.data(), c.block, GetParam()),
                  LABEL_OK);
    EXPECT_EQ(ToHex(out.data(), c.block * kPlain), ToHex(plain.data(), c.block * kPlain));
  }
}

// The runs with the content digest: bytes as the run apart, and the digest of
// everything absorbed before and the first digestBytes plain bytes.
struct DigestRunCase {
  const char* reason;
  size_t count;
  size_t before;  // bytes absorbed by the digest before the run
  size_t digestBytes;
};

const DigestRunCase kDigestRunCases[] = {
    {"one block, all digested", 1, 0, 256},
    {"one block, the digest ends inside an SM3 block", 1, 0, 100},
    {"blocks but nothing digested", 5, 0, 0},
    {"four blocks: one batch of the cipher", 4, 0, 4 * 256},
    {"one block past a group of 16 lanes", 17, 0, 17 * 256},
    {"a run one short of full", 31, 0, 31 * 256},
    {"a full run", 32, 0, 32 * 256},
    {"a full run, the digest ends one byte short", 32, 0, 32 * 256 - 1},
    {"runs, the digest ends in the second one", 70, 0, 40 * 256 + 5},
    {"runs, the digest ends where a run ends", 70, 0, 32 * 256},
    {"many runs, the last partial", 1000, 0, 1000 * 256 - 3},
    {"after whole SM3 blocks already absorbed", 33, 128, 33 * 256},
    {"after bytes pending in the digest: not woven", 33, 37, 33 * 256 - 11},
};

std::vector<uint8_t> DigestOf(const std::vector<uint8_t>& before, const uint8_t* data,
                              size_t length) {
  std::vector<uint8_t> all = before;
  all.insert(all.end(), data, data + length);
  std::vector<uint8_t> digest(32);
  labelengine::Sm3Digest(all.data(), all.size(), digest.data());
  return digest;
}

std::vector<uint8_t> Finish(labelengine::Sm3State s) {
  std::vector<uint8_t> digest(32);
  labelengine::Sm3Final(&s, digest.data());
  return digest;
}

labelengine::Sm3State Absorbed(const std::vector<uint8_t>& before) {
  labelengine::Sm3State s;
  labelengine::Sm3Init(&s);
  labelengine::Sm3Update(&s, before.data(), before.size());
  return s;
}

bool StitchedExpected(CpuPath path) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return (path == CpuPath::kAvx512Gfni || path == CpuPath::kAvx512Vaes) &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("bmi");
#else
  static_cast<void>(path);
  return false;
#endif
}

TEST_P(CpuPathsTest, RunsWithTheDigestCodeAndDigestAsApart) {
  // Where the path weaves the digest in, this is the woven code under test.
  EXPECT_EQ(labelengine::DigestStitchedOn(GetParam()), StitchedExpected(GetParam()));
  const auto key = RandomKey(rng_, 4);
  ASSERT_NE(key, nullptr);
  for (const DigestRunCase& c : kDigestRunCases) {
    SCOPED_TRACE(c.reason);
    const std::vector<uint8_t> before = RandomBytes(rng_, c.before);
    const std::vector<uint8_t> plain = RandomBytes(rng_, c.count * kPlain);
    const std::vector<uint8_t> expected = ReferenceEncoding(*key, plain);
    const std::vector<uint8_t> digest = DigestOf(before, plain.data(), c.digestBytes);

    labelengine::Sm3State s = Absorbed(before);
    std::vector<uint8_t> encoded(c.count * kEncoded);
    labelengine::EncodeBlocksDigest(*key, plain.data(), encoded.data(), c.count, &s, c.digestBytes,
                                    GetParam());
    ASSERT_EQ(ToHex(encoded), ToHex(expected));
    ASSERT_EQ(ToHex(Finish(s)), ToHex(digest));

    s = Absorbed(before);
    std::vector<uint8_t> decoded(c.count * kPlain);
    ASSERT_STATUS(labelengine::DecodeBlocksDigest(*key, encoded.data(), decoded.data(), c.count, &s,
                                                  c.digestBytes, GetParam()),
                  LABEL_OK);
    ASSERT_EQ(ToHex(decoded), ToHex(plain));
    ASSERT_EQ(ToHex(Finish(s)), ToHex(digest));

    // In place, both ways.
    std::vector<uint8_t> buffer(c.count * kEncoded);
    std::memcpy(buffer.data(), plain.data(), plain.size());
    s = Absorbed(before);
    labelengine::EncodeBlocksDigest(*key, buffer.data(), buffer.data(), c.count, &s, c.digestBytes,
                                    GetParam());
    ASSERT_EQ(ToHex(buffer), ToHex(expected));
    ASSERT_EQ(ToHex(Finish(s)), ToHex(digest));
    s = Absorbed(before);
    ASSERT_STATUS(labelengine::DecodeBlocksDigest(*key, buffer.data(), buffer.data(), c.count, &s,
                                                  c.digestBytes, GetParam()),
                  LABEL_OK);
    ASSERT_EQ(ToHex(buffer.data(), plain.size()), ToHex(plain));
    ASSERT_EQ(ToHex(Finish(s)), ToHex(digest));
  }
}

TEST_P(CpuPathsTest, RunsWithTheDigestRefuseAChangedBlockAndLeaveTheDigest) {
  const auto key = RandomKey(rng_, 6);
  ASSERT_NE(key, nullptr);
  constexpr size_t kCount = 60;
  const std::vector<uint8_t> plain = RandomBytes(rng_, kCount * kPlain);
  std::vector<uint8_t> encoded(kCount * kEncoded);
  labelengine::EncodeBlocks(*key, plain.data(), encoded.data(), kCount, GetParam());
  struct Change {
    const char* reason;
    size_t block;
    size_t offset;
  };
  const Change changes[] = {
      {"the first block's tag", 0, 0},
      {"a body byte of the first group's last lane", 15, kTag + 100},
      {"the last block of the first run", 31, kEncoded - 1},
      {"the first block of the second run", 32, kTag},
      {"a tag byte in the partly filled last run", 59, 5},
  };
  const std::vector<uint8_t> before = RandomBytes(rng_, 64);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.reason);
    std::vector<uint8_t> damaged = encoded;
    damaged[c.block * kEncoded + c.offset] ^= 0x04;
    labelengine::Sm3State s = Absorbed(before);
    const labelengine::Sm3State kept = s;
    std::vector<uint8_t> out(kCount * kPlain);
    EXPECT_STATUS(labelengine::DecodeBlocksDigest(*key, damaged.data(), out.data(), kCount, &s,
                                                  kCount * kPlain, GetParam()),
                  LABEL_E_DECODE);
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(&s), sizeof s),
              ToHex(reinterpret_cast<const uint8_t*>(&kept), sizeof kept));
    // The blocks before the damaged one decode and digest.
    ASSERT_STATUS(labelengine::DecodeBlocksDigest(*key, damaged.data(), out.data(), c.block, &s,
                                                  c.block * kPlain, GetParam()),
                  LABEL_OK);
    EXPECT_EQ(ToHex(out.data(), c.block * kPlain), ToHex(plain.data(), c.block * kPlain));
    EXPECT_EQ(ToHex(Finish(s)), ToHex(DigestOf(before, plain.data(), c.block * kPlain)));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CpuPathsTest, ::testing::ValuesIn(kAllPaths), PathName);

// The fastest path this CPU has at or below `ceiling`, worked out here from
// the support table alone.
CpuPath BestUpTo(CpuPath ceiling) {
  // Walks down from the ceiling, so it relies on the enum values rising with speed and on the
  // portable path being zero. On a CPU with AES-NI alone, a ceiling of AVX2 + GFNI ends at AES-NI.
  for (int p = static_cast<int>(ceiling); p > 0; --p) {
    if (CpuSupports(static_cast<CpuPath>(p))) return static_cast<CpuPath>(p);
  }
  return CpuPath::kPortable;
}

TEST(CpuPathChoice, FollowsTheVariableButNeverAPathTheCpuLacks) {
  ASSERT_TRUE(CpuSupports(CpuPath::kPortable)) << "the portable path runs everywhere";
  struct Row {
    const char* reason;
    const char* value;
    CpuPath expected;
  };
  const Row rows[] = {
      {"no variable: the fastest path", nullptr, BestUpTo(CpuPath::kAvx512Gfni)},
      {"an empty variable counts as none", "", BestUpTo(CpuPath::kAvx512Gfni)},
      {"an unknown name counts as none", "avx1024", BestUpTo(CpuPath::kAvx512Gfni)},
      {"names are exact, not prefixes", "avx2", BestUpTo(CpuPath::kAvx512Gfni)},
      {"the portable path is always granted", "portable", CpuPath::kPortable},
      {"AES-NI, or below it", "aesni", BestUpTo(CpuPath::kAesNi)},
      {"AVX2 + AES-NI, or below it", "avx2-aesni", BestUpTo(CpuPath::kAvx2AesNi)},
      {"AVX2 + VAES, or below it", "avx2-vaes", BestUpTo(CpuPath::kAvx2Vaes)},
      {"AVX2 + GFNI, or below it", "avx2-gfni", BestUpTo(CpuPath::kAvx2Gfni)},
      {"AVX-512 + VAES, or below it", "avx512-vaes", BestUpTo(CpuPath::kAvx512Vaes)},
      {"AVX-512 + GFNI, or below it", "avx512-gfni", BestUpTo(CpuPath::kAvx512Gfni)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CpuPathName(labelengine::ChooseCpuPath(row.value)), CpuPathName(row.expected))
        << row.reason;
  }
}

// Run once per path by ctest (LABEL_ENGINE_CPU set): the variable reached the
// engine, so the other suites of that run really ran on the path.
TEST(CpuPathChoice, TheForcedPathIsTheActiveOne) {
  const char* forced = std::getenv("LABEL_ENGINE_CPU");
  // An empty value is treated as unset, in line with the table above.
  if (forced == nullptr || forced[0] == '\0') GTEST_SKIP() << "LABEL_ENGINE_CPU is not set";
  const CpuPath chosen = labelengine::ChooseCpuPath(forced);
  EXPECT_EQ(CpuPathName(labelengine::ActiveCpuPath()), CpuPathName(chosen));
  // The comparison with the active path has already been made here. The skip only reports that a
  // slower path stood in for the forced one, and it does not hide a failure recorded before it.
  if (std::strcmp(CpuPathName(chosen), forced) != 0) {
    GTEST_SKIP() << "this CPU lacks " << forced << "; the run used " << CpuPathName(chosen);
  }
}

}  // namespace
