// SPDX-License-Identifier: Apache-2.0
// The content encoder and decoder on their own, below the file operations:
// window boundaries, the end-of-content rules, and what each hands over when
// the engine or a read or write fails part-way; and the label blocks, coded
// a window at a time too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/label_engine.h"
#include "files/container_format.h"
#include "files/content_decoder.h"
#include "files/content_encoder.h"
#include "files/fault_layer.h"
#include "files/file_io.h"
#include "files/label_blocks.h"
#include "files/window_coding.h"
#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using files::ContentDecoder;
using files::ContentEncoder;
using files::ContentEnd;
using files::DecodedPiece;
using files::File;
using files::kEncodedBlockSize;
using files::kPlainBlockSize;
using files::OpenMode;

// Where the encoded blocks start in their file: not 0, so that an offset lost
// on the way shows.
constexpr uint64_t kStart = 1000;
constexpr uint32_t kBlock = kPlainBlockSize;
constexpr uint32_t kWindow = files::kCodingWindowBlocks;

Bytes bytesOf(const engine::Digest& digest) { return Bytes(digest.begin(), digest.end()); }

// True when `part` is where `whole` begins.
bool startsWith(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct Encoded {
  int32_t status = 0;
  Bytes blocks;  // the encoded bytes after kStart
  uint8_t padCount = 0;
  Bytes digest;
};

struct Decoded {
  int32_t status = 0;
  Bytes content;      // the content bytes handed over, failure or not
  Bytes wholeBlocks;  // every plain byte handed over, padding included
  Bytes digest;
  std::vector<DecodedPiece> pieces;
  int32_t afterwards = 0;  // what the call after the last one gives
  uint32_t blocksAfterwards = 0;
};

// Injected engine failures: the n-th call of label_encode or label_decode
// fails with kInjected. The engine's block-run pair is taken out of the table
// meanwhile, so that every block goes through the one-block functions.
constexpr int32_t kInjected = 0x5EC1;
int failingCall = 0, engineCalls = 0;
engine::LabelEncodeFn realEncode;
engine::LabelDecodeFn realDecode;
engine::LabelEncodeBlocksFn realEncodeBlocks;
engine::LabelDecodeBlocksFn realDecodeBlocks;
engine::LabelEncodeBlocksSm3Fn realEncodeBlocksSm3;
engine::LabelDecodeBlocksSm3Fn realDecodeBlocksSm3;
int32_t failingEncode(KeyHandle key, const uint8_t* in, uint8_t* out) {
  return ++engineCalls == failingCall ? kInjected : realEncode(key, in, out);
}
int32_t failingDecode(KeyHandle key, const uint8_t* in, uint8_t* out) {
  return ++engineCalls == failingCall ? kInjected : realDecode(key, in, out);
}

class ContentCoding : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine::openKey(key.get(), 0), 0);
    realEncode = engine::labelEngineApi.label_encode;
    realDecode = engine::labelEngineApi.label_decode;
    realEncodeBlocks = engine::labelEngineApi.label_encode_blocks;
    realDecodeBlocks = engine::labelEngineApi.label_decode_blocks;
    realEncodeBlocksSm3 = engine::labelEngineApi.label_encode_blocks_sm3;
    realDecodeBlocksSm3 = engine::labelEngineApi.label_decode_blocks_sm3;
  }
  void TearDown() override {
    engine::labelEngineApi.label_encode = realEncode;
    engine::labelEngineApi.label_decode = realDecode;
    engine::labelEngineApi.label_encode_blocks = realEncodeBlocks;
    engine::labelEngineApi.label_decode_blocks = realDecodeBlocks;
    engine::labelEngineApi.label_encode_blocks_sm3 = realEncodeBlocksSm3;
    engine::labelEngineApi.label_decode_blocks_sm3 = realDecodeBlocksSm3;
    files::setFileOpsForTesting(nullptr);
  }

  // Encodes `content` from a file of its own through an output window sized
  // for `windowBlocks`.
  Encoded encode(const Bytes& content, uint64_t windowBlocks) {
    const std::string plainPath = path("plain" + std::to_string(++counter));
    const std::string encodedPath = path("encoded" + std::to_string(counter));
    writeWholeFile(plainPath, content);
    Encoded result;
    {
      File source(plainPath.c_str(), OpenMode::ReadExisting);
      File out = File::createNew(encodedPath.c_str());
      EXPECT_TRUE(source.isOpen() && out.isOpen());
      ContentEncoder encoder(key.value(), out, kStart, windowBlocks, false);
      result.status = encoder.encodeSource(source);
      if (result.status == 0) result.status = encoder.finish();
      result.padCount = encoder.padCount();
      result.digest = bytesOf(encoder.digest());
    }
    files::setFileOpsForTesting(nullptr);
    const Bytes all = readWholeFile(encodedPath);
    if (all.size() > kStart) result.blocks.assign(all.begin() + kStart, all.end());
    return result;
  }

  // Writes `blocks` after kStart bytes of filler and decodes them.
  Decoded decode(const Bytes& blocks, uint8_t padCount, ContentEnd end, uint64_t count) {
    const std::string encodedPath = path("stored" + std::to_string(++counter));
    Bytes file(kStart + blocks.size(), 0xEE);
    if (!blocks.empty()) std::memcpy(file.data() + kStart, blocks.data(), blocks.size());
    writeWholeFile(encodedPath, file);
    Decoded result;
    File in(encodedPath.c_str(), OpenMode::ReadExisting);
    EXPECT_TRUE(in.isOpen());
    ContentDecoder decoder(in, kStart, key.value(), padCount, end, count);
    for (;;) {
      DecodedPiece piece;
      result.status = decoder.next(piece);
      result.pieces.push_back(piece);
      result.content.insert(result.content.end(), piece.plain, piece.plain + piece.contentBytes);
      result.wholeBlocks.insert(result.wholeBlocks.end(), piece.plain,
                                piece.plain + size_t{kBlock} * piece.blocks);
      if (result.status != 0 || piece.blocks == 0) break;
    }
    DecodedPiece later;
    result.afterwards = decoder.next(later);
    result.blocksAfterwards = later.blocks;
    result.digest = bytesOf(decoder.digest());
    return result;
  }

  // Encoded blocks of `content`, made block by block with the engine itself.
  Bytes reference(const Bytes& content) {
    Bytes out;
    for (size_t at = 0; at < content.size(); at += kBlock) {
      uint8_t plain[kPlainBlockSize];
      const size_t n = std::min<size_t>(kBlock, content.size() - at);
      std::memcpy(plain, content.data() + at, n);
      if (n < kBlock) files::padLastBlock(plain, static_cast<uint32_t>(n));
      uint8_t encoded[kEncodedBlockSize];
      EXPECT_EQ(engine::encodeBlock(key.value(), plain, encoded), 0);
      out.insert(out.end(), encoded, encoded + kEncodedBlockSize);
    }
    return out;
  }

  engine::ScopedKey key;
};

// The engine's runs with the digest, counted: each window that goes through
// them is one call.
int digestRunCalls = 0;
int32_t countingEncodeBlocksSm3(KeyHandle key, const uint8_t* in, uint8_t* out, uint32_t count,
                                engine::Sm3Context* context, uint32_t digestBytes) {
  ++digestRunCalls;
  return realEncodeBlocksSm3(key, in, out, count, context, digestBytes);
}
int32_t countingDecodeBlocksSm3(KeyHandle key, const uint8_t* in, uint8_t* out, uint32_t count,
                                engine::Sm3Context* context, uint32_t digestBytes) {
  ++digestRunCalls;
  return realDecodeBlocksSm3(key, in, out, count, context, digestBytes);
}

// With the engine's runs that digest as they code, and with them taken out
// of the table (the calls apart): the same encoded bytes (but for a short last
// block's random padding) and the same digest,
// each way decoding what the other encoded, under both end-of-content rules.
TEST_F(ContentCoding, CodesTheSameWithAndWithoutTheEnginesDigestRuns) {
  ASSERT_NE(realEncodeBlocksSm3, nullptr) << "the engine exports the pair";
  ASSERT_NE(realDecodeBlocksSm3, nullptr) << "the engine exports the pair";
  auto use = [](bool digestRuns) {
    engine::labelEngineApi.label_encode_blocks_sm3 = digestRuns ? countingEncodeBlocksSm3 : nullptr;
    engine::labelEngineApi.label_decode_blocks_sm3 = digestRuns ? countingDecodeBlocksSm3 : nullptr;
  };
  const struct {
    uint64_t size;
    uint64_t windowBlocks;
    const char* reason;
  } rows[] = {
      {1, 1, "one byte"},
      {256, 1, "one whole block"},
      {kWindow * kBlock - 1, kWindow, "a coding window whose last block is short"},
      {kWindow * kBlock + 1, 3, "I/O windows of 3 blocks, across coding windows"},
      {3 * kWindow * kBlock + 77, kWindow, "I/O windows of one coding window"},
      {uint64_t{files::kWindowBlocks} * kBlock + 300, files::kWindowBlocks + 2,
       "more than the largest I/O window"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " bytes: " + row.reason);
    const Bytes content = randomBytes(row.size, static_cast<uint32_t>(row.size) + 5);
    digestRunCalls = 0;
    use(true);
    const Encoded joined = encode(content, row.windowBlocks);
    const int encodeCalls = digestRunCalls;
    use(false);
    const Encoded apart = encode(content, row.windowBlocks);
    use(true);
    ASSERT_EQ(joined.status, 0);
    ASSERT_EQ(apart.status, 0);
    EXPECT_GT(encodeCalls, 0) << "the windows went through the engine's digest runs";
    // Byte for byte but for a short last block, whose padding is random.
    ASSERT_EQ(joined.blocks.size(), apart.blocks.size());
    const size_t same =
        row.size % kBlock == 0 ? joined.blocks.size() : joined.blocks.size() - kEncodedBlockSize;
    EXPECT_TRUE(
        std::equal(joined.blocks.begin(), joined.blocks.begin() + same, apart.blocks.begin()));
    EXPECT_EQ(joined.digest, opensslSm3(content));
    EXPECT_EQ(apart.digest, opensslSm3(content));
    const uint64_t blocks = files::blocksFor(row.size);
    for (const ContentEnd end : {ContentEnd::kWhereFileEnds, ContentEnd::kCountedBlocks}) {
      for (const bool digestRuns : {true, false}) {
        SCOPED_TRACE(std::string(digestRuns ? "decoded with" : "decoded without") +
                     " the digest runs" +
                     (end == ContentEnd::kCountedBlocks ? ", counted blocks" : ", to the end"));
        digestRunCalls = 0;
        use(digestRuns);
        const Decoded decoded =
            decode(digestRuns ? apart.blocks : joined.blocks, joined.padCount, end,
                   end == ContentEnd::kCountedBlocks ? blocks : row.windowBlocks);
        use(true);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.content, content);
        EXPECT_EQ(decoded.digest, opensslSm3(content));
        EXPECT_EQ(digestRunCalls > 0, digestRuns);
      }
    }
  }
}

// Content around the block, coding-window and I/O-window boundaries, encoded
// and decoded under both end-of-content rules.
TEST_F(ContentCoding, RoundTripsAtWindowBoundaries) {
  const struct {
    uint64_t size;
    uint64_t windowBlocks;
    const char* reason;
  } rows[] = {
      {0, 1, "no content: no block at all, padCount 0"},
      {1, 1, "one byte: one padded block"},
      {255, 1, "the longest short block"},
      {256, 1, "one whole block and no block of padding only"},
      {257, 2, "a whole block and a one-byte block"},
      {kWindow * kBlock, kWindow, "exactly one coding window"},
      {kWindow * kBlock + 1, kWindow + 1, "one coding window and a one-byte block after it"},
      {kWindow * kBlock - 1, kWindow, "a coding window whose last block is short"},
      {kWindow * kBlock + 1, 3, "I/O windows of 3 blocks, across coding windows"},
      {6 * kBlock, 3, "content ending exactly where an I/O window ends"},
      {6 * kBlock - 10, 3, "a short block at the end of a full I/O window"},
      {3 * kWindow * kBlock + 77, kWindow, "I/O windows of exactly one coding window"},
      {uint64_t{files::kWindowBlocks} * kBlock + 300, files::kWindowBlocks + 2,
       "more than the largest I/O window"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " bytes, window " + std::to_string(row.windowBlocks) +
                 ": " + row.reason);
    const Bytes content = randomBytes(row.size, static_cast<uint32_t>(row.size));
    const Encoded encoded = encode(content, row.windowBlocks);
    ASSERT_EQ(encoded.status, 0);
    const uint64_t blocks = files::blocksFor(row.size);
    ASSERT_EQ(encoded.blocks.size(), blocks * kEncodedBlockSize);
    EXPECT_EQ(encoded.padCount, files::padCountFor(row.size));
    EXPECT_EQ(encoded.digest, opensslSm3(content));

    // Each block, decoded one at a time by the engine, is the content's
    // block in its place; a short last one ends with its length.
    for (uint64_t j = 0; j < blocks; ++j) {
      uint8_t plain[kPlainBlockSize];
      ASSERT_EQ(
          engine::decodeBlock(key.value(), encoded.blocks.data() + j * kEncodedBlockSize, plain),
          0);
      const size_t n = std::min<size_t>(kBlock, row.size - j * kBlock);
      ASSERT_EQ(std::memcmp(plain, content.data() + j * kBlock, n), 0) << "block " << j;
      if (n < kBlock) {
        EXPECT_EQ(plain[kBlock - 1], n);
      }
    }

    for (const ContentEnd end : {ContentEnd::kWhereFileEnds, ContentEnd::kCountedBlocks}) {
      SCOPED_TRACE(end == ContentEnd::kWhereFileEnds ? "to the file's end" : "counted blocks");
      const Decoded decoded = decode(encoded.blocks, encoded.padCount, end,
                                     end == ContentEnd::kCountedBlocks ? blocks : row.windowBlocks);
      ASSERT_EQ(decoded.status, 0);
      EXPECT_TRUE(decoded.content == content);
      EXPECT_EQ(decoded.digest, opensslSm3(content));
      EXPECT_EQ(decoded.wholeBlocks.size(), blocks * kBlock) << "every block handed over whole";
      EXPECT_EQ(decoded.afterwards, 0);
      EXPECT_EQ(decoded.blocksAfterwards, 0u) << "nothing after the end";
      // Only the piece that ends the content is short of its blocks, and
      // only the final call hands over nothing.
      for (size_t i = 0; i + 1 < decoded.pieces.size(); ++i) {
        const DecodedPiece& piece = decoded.pieces[i];
        EXPECT_NE(piece.blocks, 0u) << "piece " << i;
        if (i + 2 < decoded.pieces.size()) {
          EXPECT_EQ(piece.contentBytes, piece.blocks * kBlock) << "piece " << i;
        }
      }
      EXPECT_EQ(decoded.pieces.back().blocks, 0u);
    }
  }
}

// Blocks made by the engine one at a time and by the window calls agree,
// whatever the window size: the window call codes each block by itself.
TEST_F(ContentCoding, WindowCallsCodeEachBlockAsTheEngineDoes) {
  const Bytes content = randomBytes(2 * kWindow * kBlock + 5 * kBlock, 3);
  const Bytes expected = reference(content);
  for (const uint32_t count : {0u, 1u, kWindow - 1, kWindow, kWindow + 1, 2 * kWindow + 5}) {
    SCOPED_TRACE(std::to_string(count) + " blocks");
    Bytes encoded(size_t{kEncodedBlockSize} * count + 1, 0xAA);
    const files::WindowCoding coded = files::encodeWindow(
        key.value(), {content.data(), size_t{kBlock} * count}, {encoded.data(), encoded.size()});
    EXPECT_EQ(coded.status, 0);
    EXPECT_EQ(coded.done, count);
    EXPECT_EQ(std::memcmp(encoded.data(), expected.data(), size_t{kEncodedBlockSize} * count), 0);
    EXPECT_EQ(encoded.back(), 0xAA) << "nothing written past the window";
    Bytes plain(size_t{kBlock} * count + 1, 0xBB);
    const files::WindowCoding back =
        files::decodeWindow(key.value(), {encoded.data(), size_t{kEncodedBlockSize} * count},
                            {plain.data(), plain.size()});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.done, count);
    EXPECT_EQ(std::memcmp(plain.data(), content.data(), size_t{kBlock} * count), 0);
    EXPECT_EQ(plain.back(), 0xBB) << "nothing written past the window";
  }
}

// What each end-of-content rule makes of a content area that is cut, torn or
// shorter than counted.
TEST_F(ContentCoding, EndOfContentRules) {
  const Bytes content = randomBytes(600, 9);  // 3 blocks, padCount 168
  const Bytes intact = reference(content);
  const uint8_t pad = files::padCountFor(content.size());
  auto cut = [&](size_t length) { return Bytes(intact.begin(), intact.begin() + length); };
  auto torn = [&](size_t extra) {
    Bytes bytes = intact;
    bytes.insert(bytes.end(), extra, 0x5A);
    return bytes;
  };
  const struct {
    const char* reason;
    Bytes blocks;
    ContentEnd end;
    uint64_t count;
    int32_t status;
    size_t contentBytes;  // handed over: a prefix of `content`
  } rows[] = {
      {"restoring: intact", intact, ContentEnd::kWhereFileEnds, 3, 0, 600},
      {"restoring: bytes torn off after the last whole block are not content", torn(100),
       ContentEnd::kWhereFileEnds, 4, 0, 600},
      {"restoring: a file cut inside its content ends at its last whole block, which takes "
       "padCount",
       cut(2 * kEncodedBlockSize + 64), ContentEnd::kWhereFileEnds, 3, 0, 2 * kBlock - pad},
      {"restoring: cut at a block boundary", cut(kEncodedBlockSize), ContentEnd::kWhereFileEnds, 1,
       0, kBlock - pad},
      {"restoring: no content area at all is empty content", Bytes{}, ContentEnd::kWhereFileEnds, 0,
       0, 0},
      {"restoring: bytes but not one whole block are damage", cut(100), ContentEnd::kWhereFileEnds,
       1, ERR_FILE_IO, 0},
      {"counted: bytes after the counted blocks are not read", torn(100),
       ContentEnd::kCountedBlocks, 3, 0, 600},
      {"counted: fewer blocks counted than stored ends the content there", intact,
       ContentEnd::kCountedBlocks, 2, 0, 2 * kBlock - pad},
      {"counted: none counted is empty content, whatever follows", cut(100),
       ContentEnd::kCountedBlocks, 0, 0, 0},
      {"counted: a counted block that is missing is a failure, not the end", intact,
       ContentEnd::kCountedBlocks, 4, ERR_FILE_IO, 0},
      {"counted: a counted block that is torn is a failure", cut(2 * kEncodedBlockSize + 64),
       ContentEnd::kCountedBlocks, 3, ERR_FILE_IO, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const Decoded decoded = decode(row.blocks, pad, row.end, row.count);
    EXPECT_STATUS(decoded.status, row.status);
    ASSERT_EQ(decoded.content.size(), row.contentBytes);
    EXPECT_TRUE(startsWith(content, decoded.content));
    if (row.status == 0) {
      EXPECT_EQ(decoded.digest, opensslSm3(decoded.content)) << "the digest covers the content";
    } else {
      EXPECT_STATUS(decoded.afterwards, row.status) << "the failure stays";
      EXPECT_EQ(decoded.blocksAfterwards, 0u);
    }
  }
}

// The engine failing on one block: the decoder hands over exactly the blocks
// before it, whole, and then only the engine's status.
TEST_F(ContentCoding, DecodingFailureHandsOverTheBlocksBeforeIt) {
  const uint32_t blocks = 2 * kWindow + 8;
  const Bytes content = randomBytes(size_t{kBlock} * blocks - 30, 5);
  const Bytes encoded = reference(content);
  const struct {
    int failingBlock;  // 1-based
    uint64_t windowBlocks;
    const char* reason;
  } rows[] = {
      {1, kWindow, "the first block: nothing to hand over"},
      {2, kWindow, "the second block of the first coding window"},
      {static_cast<int>(kWindow), kWindow, "the last block of a coding window"},
      {static_cast<int>(kWindow) + 1, blocks, "the first block of the second coding window"},
      {static_cast<int>(kWindow) + 1, kWindow, "the first block of the second I/O window"},
      {4, 3, "the first block after a block carried over from the last I/O window"},
      {static_cast<int>(blocks), blocks, "the content's last block"},
  };
  for (const auto& row : rows) {
    for (const ContentEnd end : {ContentEnd::kWhereFileEnds, ContentEnd::kCountedBlocks}) {
      SCOPED_TRACE(std::string(row.reason) + (end == ContentEnd::kWhereFileEnds
                                                  ? ", to the file's end"
                                                  : ", counted blocks"));
      engineCalls = 0;
      failingCall = row.failingBlock;
      engine::labelEngineApi.label_decode = failingDecode;
      engine::labelEngineApi.label_decode_blocks = nullptr;
      const Decoded decoded = decode(encoded, files::padCountFor(content.size()), end,
                                     end == ContentEnd::kCountedBlocks ? blocks : row.windowBlocks);
      engine::labelEngineApi.label_decode = realDecode;
      engine::labelEngineApi.label_decode_blocks = realDecodeBlocks;
      EXPECT_EQ(decoded.status, kInjected);
      const size_t before = size_t{kBlock} * (row.failingBlock - 1);
      ASSERT_EQ(decoded.content.size(), before) << "the blocks before the failing one, whole";
      EXPECT_TRUE(startsWith(content, decoded.content));
      EXPECT_EQ(decoded.afterwards, kInjected);
      EXPECT_EQ(decoded.blocksAfterwards, 0u);
    }
  }
}

// A read failing part-way: restoring hands over what came before the last
// block read (whose end is unknown), a counted decoder everything before the
// failing read; both then report ERR_FILE_IO.
TEST_F(ContentCoding, ReadFailureIsNeverTheEndOfTheContent) {
  const uint32_t blocks = 10;
  const uint64_t window = 3;  // reads of 3 blocks: 3, 3, 3 and then the last one
  const Bytes content = randomBytes(size_t{kBlock} * blocks - 1, 6);
  const Bytes encoded = reference(content);
  for (const ContentEnd end : {ContentEnd::kWhereFileEnds, ContentEnd::kCountedBlocks}) {
    const bool restoring = end == ContentEnd::kWhereFileEnds;
    for (int failingRead = 1; failingRead <= 4; ++failingRead) {
      SCOPED_TRACE(std::string(restoring ? "to the file's end" : "counted blocks") + ", read " +
                   std::to_string(failingRead));
      fault_layer::faults = {};
      fault_layer::faults.failAt = failingRead;
      files::setFileOpsForTesting(&fault_layer::kFaultyOps);
      // A counted decoder reads windows of the blocks counted.
      const Decoded decoded =
          decode(encoded, files::padCountFor(content.size()), end, restoring ? window : blocks);
      files::setFileOpsForTesting(nullptr);
      if (!restoring && failingRead > 1) {
        EXPECT_EQ(decoded.status, 0) << "a counted decoder reads all of it at once";
        continue;
      }
      EXPECT_STATUS(decoded.status, ERR_FILE_IO);
      const size_t handed = restoring ? (failingRead == 1 ? 0 : window * (failingRead - 1) - 1) : 0;
      ASSERT_EQ(decoded.content.size(), size_t{kBlock} * handed);
      EXPECT_TRUE(startsWith(content, decoded.content));
      EXPECT_STATUS(decoded.afterwards, ERR_FILE_IO);
    }
  }
}

// The encoder under every failure that can happen to it: the engine failing
// on a block gives its status; a read of the source or a write failing gives
// ERR_FILE_IO.
TEST_F(ContentCoding, EncodingFailuresAreReported) {
  const Bytes content = randomBytes(5 * kBlock + 17, 8);  // 6 blocks
  for (const int failingBlock : {1, 3, 6}) {
    SCOPED_TRACE("engine fails on block " + std::to_string(failingBlock));
    engineCalls = 0;
    failingCall = failingBlock;
    engine::labelEngineApi.label_encode = failingEncode;
    engine::labelEngineApi.label_encode_blocks = nullptr;
    const Encoded encoded = encode(content, 2);
    engine::labelEngineApi.label_encode = realEncode;
    engine::labelEngineApi.label_encode_blocks = realEncodeBlocks;
    EXPECT_EQ(encoded.status, kInjected);
  }
  // Windows of 2 blocks: two full reads and a short one, three writes.
  fault_layer::faults = {};
  files::setFileOpsForTesting(&fault_layer::kFaultyOps);
  ASSERT_EQ(encode(content, 2).status, 0);
  const int calls = fault_layer::faults.calls;
  ASSERT_EQ(calls, 3 + 3);
  for (int n = 1; n <= calls; ++n) {
    fault_layer::faults = {};
    fault_layer::faults.failAt = n;
    files::setFileOpsForTesting(&fault_layer::kFaultyOps);
    const Encoded encoded = encode(content, 2);
    SCOPED_TRACE("call " + std::to_string(n) +
                 (fault_layer::faults.failedWasWrite ? " (a write)" : " (a read)"));
    EXPECT_STATUS(encoded.status, ERR_FILE_IO);
    EXPECT_LT(encoded.blocks.size(), size_t{6} * kEncodedBlockSize) << "not all was written";
  }
}

// Label blocks across coding windows: each block is what the engine makes of
// its plain block alone, the digest is that of the encoded blocks, and a
// reader gets the plain blocks back, or the first failure in block order.
TEST_F(ContentCoding, LabelBlocksCodeAcrossWindowsAndFailInBlockOrder) {
  const struct {
    uint32_t length;
    uint32_t blockCount;
    bool extra;
    const char* reason;
  } rows[] = {
      {1, 0, false, "one short block"},
      {kWindow * kBlock, 0, false, "exactly one coding window"},
      {kWindow * kBlock + 1, 0, false, "one block past a window"},
      {300, 2 * kWindow + 3, false, "random filler across windows"},
      {3 * kBlock, kWindow + 5, true, "extra blocks from the caller across a window"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const Bytes label = randomBytes(row.length, row.length);
    const uint32_t dataBlocks = static_cast<uint32_t>(files::blocksFor(row.length));
    const uint32_t blocks = std::max(dataBlocks, row.blockCount);
    const Bytes extra = randomBytes(size_t{kBlock} * (blocks - dataBlocks), 99);
    const std::string where = path("label" + std::to_string(++counter));
    uint8_t digest[kDigestSize];
    {
      File out = File::createNew(where.c_str());
      ASSERT_TRUE(out.isOpen());
      ASSERT_EQ(files::writeLabelBlocks(out, key.value(), label.data(), row.length, row.blockCount,
                                        row.extra ? extra.data() : nullptr, digest),
                0);
    }
    const Bytes file = readWholeFile(where);
    ASSERT_EQ(file.size(), files::labelBlockOffset(blocks));
    const Bytes encoded(file.begin() + static_cast<ptrdiff_t>(files::labelBlockOffset(0)),
                        file.end());
    EXPECT_EQ(Bytes(digest, digest + kDigestSize), opensslSm3(encoded));
    // Each block decodes on its own to the label's bytes in its place (a short
    // last block ends with its length), and extra blocks to the caller's.
    for (uint32_t k = 0; k < blocks; ++k) {
      uint8_t plain[kPlainBlockSize];
      ASSERT_EQ(engine::decodeBlock(key.value(), &encoded[size_t{kEncodedBlockSize} * k], plain),
                0);
      if (k < dataBlocks) {
        const uint32_t n = std::min(kBlock, row.length - kBlock * k);
        EXPECT_EQ(Bytes(plain, plain + n),
                  Bytes(label.begin() + kBlock * k, label.begin() + kBlock * k + n));
        if (n < kBlock) {
          EXPECT_EQ(plain[kBlock - 1], n);
        }
      } else if (row.extra) {
        EXPECT_EQ(Bytes(plain, plain + kBlock),
                  Bytes(extra.begin() + kBlock * (k - dataBlocks),
                        extra.begin() + kBlock * (k - dataBlocks + 1)));
      }
    }

    HeaderInfo info{};
    info.labelBlockCount = static_cast<uint16_t>(blocks);
    std::memcpy(info.labelDigest, digest, kDigestSize);
    // What a reader gets from `stored` in place of the file's label blocks.
    auto read = [&](const Bytes& stored, Bytes& plain) {
      Bytes whole(files::labelBlockOffset(0) + stored.size(), 0xEE);
      std::copy(stored.begin(), stored.end(),
                whole.begin() + static_cast<ptrdiff_t>(files::labelBlockOffset(0)));
      const std::string copy = path("copy" + std::to_string(++counter));
      writeWholeFile(copy, whole);
      File in(copy.c_str(), OpenMode::ReadExisting);
      plain.assign(size_t{kBlock} * blocks, 0);
      return files::readLabelBlocks(in, key.value(), info, plain.data());
    };
    Bytes plain;
    ASSERT_EQ(read(encoded, plain), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + row.length), label);

    const uint32_t last = blocks - 1;
    Bytes damagedLast = encoded;
    damagedLast[size_t{kEncodedBlockSize} * last + 20] ^= 1;
    uint8_t one[kPlainBlockSize];
    const int32_t engineSays =
        engine::decodeBlock(key.value(), &damagedLast[size_t{kEncodedBlockSize} * last], one);
    ASSERT_NE(engineSays, 0);
    EXPECT_STATUS(read(damagedLast, plain), engineSays) << "the last block damaged";
    if (blocks >= 2) {
      // Cut inside the last block: the blocks before it decode, then the read fails.
      const Bytes cut(encoded.begin(), encoded.end() - 10);
      EXPECT_STATUS(read(cut, plain), ERR_FILE_IO) << "the last block cut short";
      Bytes damagedFirstAndCut = cut;
      damagedFirstAndCut[5] ^= 1;
      EXPECT_STATUS(read(damagedFirstAndCut, plain), engineSays)
          << "a damaged block before a short one";
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
