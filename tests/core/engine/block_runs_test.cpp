// SPDX-License-Identifier: Apache-2.0
// The core's block-run calls into the engine: through the engine's optional
// pair when it exports it, one block at a time when it does not, with the
// same bytes either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/label_engine.h"
#include "engine/label_engine_api.h"
#include "files/window_coding.h"
#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using engine::kEncodedBlockSize;
using engine::kPlainBlockSize;
using engine::labelEngineApi;

// Counts the engine calls made through the table, passing each on to the
// engine's own function.
struct Calls {
  // These are static because the engine table holds plain function pointers, which have no object
  // to carry state. They outlive a single test, so every SetUp sets them again.
  static inline int single = 0;
  static inline int runs = 0;
  static inline engine::LabelEncodeFn encode = nullptr;
  static inline engine::LabelDecodeFn decode = nullptr;
  static inline engine::LabelEncodeBlocksFn encodeBlocks = nullptr;
  static inline engine::LabelDecodeBlocksFn decodeBlocks = nullptr;
};

extern "C" int32_t countingEncode(KeyHandle key, const uint8_t* plain, uint8_t* encoded) {
  ++Calls::single;
  return Calls::encode(key, plain, encoded);
}
extern "C" int32_t countingDecode(KeyHandle key, const uint8_t* encoded, uint8_t* plain) {
  ++Calls::single;
  return Calls::decode(key, encoded, plain);
}
extern "C" int32_t countingEncodeBlocks(KeyHandle key, const uint8_t* plain, uint8_t* encoded,
                                        uint32_t count) {
  // A whole run counts once, however many blocks it holds: 300 blocks add 1 here, but 300 to
  // single when they go one by one.
  ++Calls::runs;
  return Calls::encodeBlocks(key, plain, encoded, count);
}
extern "C" int32_t countingDecodeBlocks(KeyHandle key, const uint8_t* encoded, uint8_t* plain,
                                        uint32_t count) {
  ++Calls::runs;
  return Calls::decodeBlocks(key, encoded, plain, count);
}

class EngineBlockRuns : public CoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter: whether the engine's block-run pair stays in the table.
  void SetUp() override {
    engine::LabelEngineApi& api = labelEngineApi;
    ASSERT_NE(api.label_encode_blocks.load(), nullptr) << "the engine exports the pair";
    ASSERT_NE(api.label_decode_blocks.load(), nullptr) << "the engine exports the pair";
    saved_ = api;
    Calls::encode = api.label_encode;
    Calls::decode = api.label_decode;
    Calls::encodeBlocks = api.label_encode_blocks;
    Calls::decodeBlocks = api.label_decode_blocks;
    Calls::single = Calls::runs = 0;
    api.label_encode = countingEncode;
    api.label_decode = countingDecode;
    // The runs that also digest are out of the table: these tests count the
    // block-run pair alone (those runs have their tests with the content
    // coding).
    api.label_encode_blocks_sm3 = nullptr;
    api.label_decode_blocks_sm3 = nullptr;
    if (GetParam()) {
      api.label_encode_blocks = countingEncodeBlocks;
      api.label_decode_blocks = countingDecodeBlocks;
    } else {
      api.label_encode_blocks = nullptr;
      api.label_decode_blocks = nullptr;
    }
    ASSERT_EQ(engine::openKey(key_.get(), 4), 0);
    ASSERT_EQ(engine::blockRunsAvailable(), GetParam());
  }
  void TearDown() override {
    engine::closeKey(key_.get());
    labelEngineApi = saved_;
  }

  // The encoding block by block through the engine's own one-block function.
  std::vector<uint8_t> oneByOne(const std::vector<uint8_t>& plain) {
    const size_t count = plain.size() / kPlainBlockSize;
    std::vector<uint8_t> out(count * kEncodedBlockSize);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(
          Calls::encode(key_.value(), &plain[i * kPlainBlockSize], &out[i * kEncodedBlockSize]), 0);
    }
    return out;
  }

  engine::ScopedKey key_;
  std::mt19937 rng_{41};

 private:
  engine::LabelEngineApi saved_;
};

struct RunCase {
  const char* reason;
  size_t count;
};
// The counts lie on both sides of 16, and 300 is 18 batches of 16 with 12 blocks left over.
const RunCase kRuns[] = {
    {"one block", 1},
    {"a run of 16, one engine batch of tags", 16},
    {"17: a batch and one more", 17},
    {"many batches", 300},
};

TEST_P(EngineBlockRuns, CodeAsBlockByBlockAndInPlace) {
  for (const RunCase& c : kRuns) {
    SCOPED_TRACE(c.reason);
    std::vector<uint8_t> plain(c.count * kPlainBlockSize);
    for (auto& b : plain) b = static_cast<uint8_t>(rng_());
    const std::vector<uint8_t> expected = oneByOne(plain);
    Calls::single = Calls::runs = 0;

    std::vector<uint8_t> encoded(c.count * kEncodedBlockSize);
    ASSERT_EQ(engine::encodeBlocks(key_.value(), plain.data(), encoded.data(), c.count), 0);
    EXPECT_EQ(encoded, expected);
    std::vector<uint8_t> back(plain.size());
    ASSERT_EQ(engine::decodeBlocks(key_.value(), encoded.data(), back.data(), c.count), 0);
    EXPECT_EQ(back, plain);
    // One call each way with the pair; one per block each way without it.
    EXPECT_EQ(Calls::runs, GetParam() ? 2 : 0);
    EXPECT_EQ(Calls::single, GetParam() ? 0 : static_cast<int>(2 * c.count));

    std::vector<uint8_t> buffer(c.count * kEncodedBlockSize);
    std::memcpy(buffer.data(), plain.data(), plain.size());
    ASSERT_EQ(engine::encodeBlocks(key_.value(), buffer.data(), buffer.data(), c.count), 0);
    EXPECT_EQ(buffer, expected);
    ASSERT_EQ(engine::decodeBlocks(key_.value(), buffer.data(), buffer.data(), c.count), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + plain.size()), plain);
  }
}

TEST_P(EngineBlockRuns, DecodingReportsTheEnginesFailureForADamagedBlock) {
  constexpr size_t kCount = 20;
  std::vector<uint8_t> plain(kCount * kPlainBlockSize);
  for (auto& b : plain) b = static_cast<uint8_t>(rng_());
  std::vector<uint8_t> encoded = oneByOne(plain);
  encoded[17 * kEncodedBlockSize + 40] ^= 1;
  uint8_t one[kPlainBlockSize];
  const int32_t engineSays = Calls::decode(key_.value(), &encoded[17 * kEncodedBlockSize], one);
  ASSERT_NE(engineSays, 0);
  std::vector<uint8_t> out(plain.size());
  EXPECT_EQ(engine::decodeBlocks(key_.value(), encoded.data(), out.data(), kCount), engineSays);
}

TEST_P(EngineBlockRuns, ProtectedFilesRestoreWithOrWithoutThePair) {
  struct Content {
    const char* reason;
    size_t length;
  };
  const Content contents[] = {
      {"empty", 0},
      {"part of one block", 1000},
      {"three windows of 16 blocks and a partial block", 16 * 256 * 3 + 5},
      {"a long run of windows", 300 * 256},
  };
  for (const Content& c : contents) {
    SCOPED_TRACE(c.reason);
    Bytes content(c.length);
    for (auto& b : content) b = static_cast<uint8_t>(rng_());
    Bytes label = labelOfLength(400);
    Calls::runs = 0;
    const std::string sealed = protect(content, label);
    const std::string restored = path("restored" + std::to_string(++counter));
    ASSERT_EQ(core.UnprotectFile(sealed.c_str(), restored.c_str()), 0);
    EXPECT_EQ(readWholeFile(restored), content);
    // The label blocks and the content go through the pair whenever the
    // engine has it: one window of each, each way, at least.
    if (GetParam()) {
      EXPECT_GE(Calls::runs, c.length > 0 ? 4 : 2);
    } else {
      EXPECT_EQ(Calls::runs, 0);
    }
  }
}

TEST_P(EngineBlockRuns, AWindowWithADamagedBlockStopsAtThatBlock) {
  constexpr uint32_t kCount = 16;
  std::vector<uint8_t> plain(kCount * kPlainBlockSize);
  for (auto& b : plain) b = static_cast<uint8_t>(rng_());
  std::vector<uint8_t> encoded(kCount * kEncodedBlockSize);
  const files::WindowCoding encodedWindow = files::encodeWindow(key_.value(), plain, encoded);
  ASSERT_EQ(encodedWindow.status, 0);
  ASSERT_EQ(encodedWindow.done, kCount);
  EXPECT_EQ(encoded, oneByOne(plain));
  for (const uint32_t damaged : {0u, 7u, kCount - 1}) {
    SCOPED_TRACE(damaged);
    std::vector<uint8_t> bad = encoded;
    bad[damaged * kEncodedBlockSize + 9] ^= 0x20;
    uint8_t one[kPlainBlockSize];
    const int32_t engineSays = Calls::decode(key_.value(), &bad[damaged * kEncodedBlockSize], one);
    ASSERT_NE(engineSays, 0);
    std::vector<uint8_t> out(plain.size());
    const files::WindowCoding decoded = files::decodeWindow(key_.value(), bad, out);
    EXPECT_EQ(decoded.status, engineSays);
    EXPECT_EQ(decoded.done, damaged) << "the blocks before the damaged one are decoded";
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + damaged * kPlainBlockSize, plain.begin()));
  }
}

TEST_P(EngineBlockRuns, NothingToCodeSucceeds) {
  // With a count of 0 the null buffers must not be read or written.
  EXPECT_EQ(engine::encodeBlocks(key_.value(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(engine::decodeBlocks(key_.value(), nullptr, nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(PairPresentOrAbsent, EngineBlockRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithThePair" : "WithoutThePair";
                         });

TEST(EngineBlockRunsUnavailable, WithoutAnyBlockFunctionTheEngineIsUnavailable) {
  engine::LabelEngineApi& api = labelEngineApi;
  const engine::LabelEngineApi saved = api;
  api.label_encode = nullptr;
  api.label_decode = nullptr;
  api.label_encode_blocks = nullptr;
  api.label_decode_blocks = nullptr;
  uint8_t plain[kPlainBlockSize] = {};
  uint8_t encoded[kEncodedBlockSize] = {};
  const int32_t encodeStatus = engine::encodeBlocks(1, plain, encoded, 1);
  const int32_t decodeStatus = engine::decodeBlocks(1, encoded, plain, 1);
  api = saved;
  EXPECT_STATUS(encodeStatus, ERR_ENGINE_UNAVAILABLE);
  EXPECT_STATUS(decodeStatus, ERR_ENGINE_UNAVAILABLE);
}

}  // namespace
}  // namespace seclabel::testing
