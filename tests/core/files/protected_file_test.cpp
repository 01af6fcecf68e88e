// SPDX-License-Identifier: Apache-2.0
// Protecting, restoring and reading labels, end to end through a core object.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "files/container_format.h"
#include "files/label_fields.h"
#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using files::kEncodedBlockSize;
using files::kHeaderSize;

// Outcome of one restore: the status and whatever the output file held afterwards, so that a test
// can check both.
struct Restored {
  int32_t status;
  Bytes content;
};

class ProtectedFile : public CoreTest {
 protected:
  // Each call writes to a new output name, so content left by an earlier restore cannot pass for
  // the result of this one.
  Restored restore(const std::string& protectedPath) {
    const std::string out = path("restored" + std::to_string(++counter));
    Restored r;
    r.status = core.UnprotectFile(protectedPath.c_str(), out.c_str());
    r.content = readWholeFile(out);
    return r;
  }
  // Decodes the header of a protected file. The copy is capped at the file's size, so a short file
  // leaves zeros in the rest of the header. EXPECT_TRUE is used because the ASSERT macros return
  // without a value and cannot stand in a function that returns one.
  HeaderInfo headerInfo(const std::string& protectedPath) {
    const Bytes bytes = readWholeFile(protectedPath);
    FileHeader header{};
    std::memcpy(header.bytes, bytes.data(), std::min<size_t>(bytes.size(), kHeaderSize));
    HeaderInfo info{};
    uint32_t offset = 0, code = 0;
    EXPECT_TRUE(core.InspectHeaderEx(&header, &offset, &code, &info));
    return info;
  }
};

TEST_F(ProtectedFile, RoundTripsAroundBlockBoundaries) {
  // The lengths sit on, just below and just above multiples of 256, where the block count and the
  // padding change; 0 covers content without any block.
  const uint32_t contentLengths[] = {0, 1, 255, 256, 257, 511, 512, 513, 1000, 65535, 65536, 65537};
  const uint32_t labelLengths[] = {106, 300, 600};  // one, two and three label blocks
  for (uint32_t labelLength : labelLengths) {
    for (uint32_t contentLength : contentLengths) {
      SCOPED_TRACE("label " + std::to_string(labelLength) + ", content " +
                   std::to_string(contentLength));
      const Bytes content = randomBytes(contentLength, contentLength + labelLength);
      // Kept as a reference, because protect changes label in place.
      const Bytes original = labelOfLength(labelLength);
      Bytes label = original;
      const std::string protectedPath = protect(content, label);

      // Both counts round up to whole 256-byte blocks, each stored as 264 bytes after a 256-byte
      // header. A 300-byte label with 257 bytes of content gives L = 2 and N = 2, so the file has
      // 256 + 264 * 4 = 1312 bytes.
      const uint64_t L = (labelLength + 255) / 256, N = (contentLength + 255) / 256;
      EXPECT_EQ(std::filesystem::file_size(protectedPath), 256 + 264 * (L + N));
      const HeaderInfo info = headerInfo(protectedPath);
      EXPECT_EQ(info.labelBlockCount, L);
      // The number of unused bytes in the last content block: 257 bytes leave 255, 511 leave 1,
      // and an exact multiple, or empty content, leaves 0.
      EXPECT_EQ(info.padCount, contentLength % 256 == 0 ? 0 : 256 - contentLength % 256);
      EXPECT_EQ(info.level, 3);
      EXPECT_EQ(info.flags, 0);

      // The caller's label changed only in the digest element, which holds
      // the SM3 digest of the content.
      files::LabelFieldMap map;
      ASSERT_NE(files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map), 0);
      const auto at =
          static_cast<size_t>(map.fields[files::LabelFieldMap::kContentDigest].position);
      EXPECT_EQ(
          Bytes(label.begin() + static_cast<long>(at), label.begin() + static_cast<long>(at) + 32),
          opensslSm3(content));
      // Only the 32 digest bytes are taken over from the result, so a change anywhere else in the
      // label makes the comparison fail.
      Bytes expectedLabel = original;
      std::copy(label.begin() + static_cast<long>(at), label.begin() + static_cast<long>(at) + 32,
                expectedLabel.begin() + static_cast<long>(at));
      EXPECT_EQ(label, expectedLabel);

      const Restored restored = restore(protectedPath);
      EXPECT_EQ(restored.status, 0);
      EXPECT_EQ(restored.content, content);
      // With no destination the file is still decoded and checked, but nothing is written.
      EXPECT_EQ(core.UnprotectFile(protectedPath.c_str(), nullptr), 0) << "verify only";

      uint8_t* stored = nullptr;
      int32_t storedLength = 0;
      ASSERT_EQ(core.ReadFileLabel(protectedPath.c_str(), &stored, &storedLength), 0);
      EXPECT_EQ(storedLength, static_cast<int32_t>(labelLength)) << "the DER length, not 256 L";
      EXPECT_EQ(Bytes(stored, stored + labelLength), label);
      // The buffer was handed over by the core object and goes back through its FreeBuffer.
      core.FreeBuffer(stored);
    }
  }
}

TEST_F(ProtectedFile, PlainBlockLayoutAndPadding) {
  // 257 bytes: the second content block holds one byte and 1 in byte 255.
  const Bytes content = randomBytes(257, 1);
  Bytes label = labelOfLength(257);  // two label blocks, the second holding 1 byte
  const std::string protectedPath = protect(content, label);
  const Bytes file = readWholeFile(protectedPath);
  uint8_t* decoded = nullptr;
  uint32_t length = 0;
  // The whole file goes in, header included, but only the four blocks come out: label in bytes 0
  // to 511, content in 512 to 1023.
  ASSERT_TRUE(core.DecodeBlocks(file.data(), static_cast<int32_t>(file.size()), &decoded, &length));
  ASSERT_EQ(length, 4u * 256);
  EXPECT_EQ(Bytes(decoded, decoded + 257), label);
  // The last byte of a partly filled block holds the number of used bytes, here 257 - 256 = 1. The
  // header's padCount records the opposite, the 255 unused bytes of the content block.
  EXPECT_EQ(decoded[511], 1) << "label tail count";
  EXPECT_EQ(Bytes(decoded + 512, decoded + 769), content);
  EXPECT_EQ(decoded[1023], 1) << "content tail count";
  core.FreeBuffer(decoded);
}

TEST_F(ProtectedFile, ProtectionParamsAreCopiedOrZero) {
  Bytes label = exampleLabel();
  uint8_t params[kProtectionParamsSize];
  // Neighbouring bytes differ, so a shifted or partial copy shows up in the comparison.
  for (size_t i = 0; i < sizeof params; ++i) params[i] = static_cast<uint8_t>(i * 7 + 1);
  const HeaderInfo given = headerInfo(protect({1, 2, 3}, label, 0, params));
  EXPECT_EQ(std::memcmp(given.protectionParams, params, sizeof params), 0);
  const HeaderInfo none = headerInfo(protect({1, 2, 3}, label));
  // When no parameters are passed, the header field must hold zeros rather than leftover memory.
  EXPECT_EQ(std::memcmp(none.protectionParams, Bytes(sizeof params, 0).data(), sizeof params), 0);
}

TEST_F(ProtectedFile, ProtectRefusals) {
  const std::string source = path("source");
  writeWholeFile(source, {1, 2, 3});
  const std::string destination = path("destination");
  Bytes label = exampleLabel();
  LabelSpec badDigest;
  badDigest.digestLength = 16;
  Bytes refusedLabel = buildLabel(badDigest);
  // A beginning of a good label that is too short to be taken as an argument: it gives
  // ERR_INVALID_ARG, whereas the full-size label with a wrong digest element gives ERR_BAD_LABEL.
  Bytes nineBytes(label.begin(), label.begin() + 9);
  const int32_t n = static_cast<int32_t>(label.size());

  struct Row {
    const char* source;
    const char* destination;
    uint8_t* label;
    int32_t length;
    int32_t expected;
    const char* reason;
  };
  const Row rows[] = {
      {nullptr, destination.c_str(), label.data(), n, ERR_INVALID_ARG, "no source"},
      {source.c_str(), nullptr, label.data(), n, ERR_INVALID_ARG, "no destination"},
      {source.c_str(), destination.c_str(), nullptr, n, ERR_INVALID_ARG, "no label"},
      {source.c_str(), destination.c_str(), nineBytes.data(), 9, ERR_INVALID_ARG, "9 bytes"},
      {source.c_str(), destination.c_str(), label.data(), -1, ERR_INVALID_ARG, "negative length"},
      {source.c_str(), destination.c_str(), refusedLabel.data(),
       static_cast<int32_t>(refusedLabel.size()), ERR_BAD_LABEL, "16-byte digest element"},
      {source.c_str(), source.c_str(), label.data(), n, ERR_INVALID_ARG,
       "destination is the source"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(core.ProtectFile(row.source, row.destination, row.label, row.length, nullptr),
              row.expected)
        << row.reason;
    // Holds for each row because refusals must come before the destination is opened for writing.
    EXPECT_FALSE(std::filesystem::exists(destination)) << row.reason << ": no file created";
  }
  EXPECT_EQ(readWholeFile(source), (Bytes{1, 2, 3})) << "the source survives";
  // Protecting stores the digest in the caller's label, so this shows that no refused call got as
  // far as that step.
  EXPECT_EQ(label, exampleLabel()) << "refusals leave the label alone";

  // The same file through another name is still the same file.
  std::error_code linked;
  // A hard link has a different path but the same underlying file, so comparing path strings would
  // miss it, and opening the alias for writing would empty the source.
  std::filesystem::create_hard_link(source, path("alias"), linked);
  ASSERT_FALSE(linked) << linked.message();
  EXPECT_STATUS(core.ProtectFile(source.c_str(), path("alias").c_str(), label.data(), n, nullptr),
                ERR_INVALID_ARG);
  EXPECT_EQ(readWholeFile(source), (Bytes{1, 2, 3}));
}

TEST_F(ProtectedFile, LabelTooLongToRecordIsRefused) {
  // 65,536 blocks: one more than labelBlockCount can hold.
  Bytes label = labelOfLength(106);
  // 65,535 * 256 + 1 = 16,776,961 bytes, which rounds up to 65,536 blocks. The front is still a
  // well-formed label followed by padding, so the size is what gets it refused.
  label.resize(65535u * 256 + 1, 0);
  const std::string source = path("s");
  writeWholeFile(source, {1});
  EXPECT_STATUS(core.ProtectFile(source.c_str(), path("d").c_str(), label.data(),
                                 static_cast<int32_t>(label.size()), nullptr),
                ERR_INVALID_ARG);
  EXPECT_FALSE(std::filesystem::exists(path("d")));
}

TEST_F(ProtectedFile, MissingSourceLeavesTheDestinationAlone) {
  writeWholeFile(path("existing"), {9, 9});
  Bytes label = exampleLabel();
  // The source has to be opened before the destination is truncated; in the reverse order a
  // mistyped source path would destroy an existing file.
  EXPECT_STATUS(core.ProtectFile(path("missing").c_str(), path("existing").c_str(), label.data(),
                                 static_cast<int32_t>(label.size()), nullptr),
                ERR_FILE_IO);
  EXPECT_EQ(readWholeFile(path("existing")), (Bytes{9, 9}));
}

TEST_F(ProtectedFile, UnprotectRefusalsAndVerifyOnly) {
  Bytes label = exampleLabel();
  const std::string protectedPath = protect(randomBytes(700, 3), label);
  EXPECT_STATUS(core.UnprotectFile(nullptr, path("x").c_str()), ERR_INVALID_ARG);
  // Opening the output first would empty the very file that is to be read. The size check below
  // expects one label block and three content blocks, as 700 bytes need three.
  EXPECT_STATUS(core.UnprotectFile(protectedPath.c_str(), protectedPath.c_str()), ERR_INVALID_ARG);
  EXPECT_EQ(std::filesystem::file_size(protectedPath), 256u + 264 * 4) << "not emptied";
  EXPECT_STATUS(core.UnprotectFile(path("missing").c_str(), nullptr), ERR_FILE_IO);
  EXPECT_STATUS(core.ReadFileLabel(nullptr, nullptr, nullptr), ERR_INVALID_ARG);
  // Both outputs are optional; the label blocks are still checked.
  EXPECT_EQ(core.ReadFileLabel(protectedPath.c_str(), nullptr, nullptr), 0)
      << "verifies without handing anything over";
}

// Each row damages a protected file (one label block, 1000 bytes of content:
// header 0..255, label 256..519, content blocks at 520, 784, 1048, 1312,
// size 1576) and names what reading it must give.
TEST_F(ProtectedFile, DamagedFiles) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(1000, 5);
  const std::string good = protect(content, label);
  const Bytes intact = readWholeFile(good);
  ASSERT_EQ(intact.size(), 1576u);

  // Kinds of outcome rather than status values: all but kEngineStatus stand for one exact status,
  // while that one accepts a range.
  enum Expect { kFileIo, kBadLabel, kMismatch, kOk, kEngineDecode, kEngineStatus };
  struct Row {
    const char* reason;
    size_t truncateTo;   // SIZE_MAX: keep
    long flipAt;         // -1: none
    size_t appendBytes;  // random bytes added at the end
    Expect unprotect;
    Expect readLabel;
  };
  // The label and the content are checked separately, so damage past byte 519 leaves the label
  // readable. Changed content fails to decode, but content cut after at least one whole block, or
  // cut away entirely, is reported as a mismatch with the digest in the label. A cut inside the
  // first content block is a read error instead. Damaged label blocks give different statuses in
  // the two calls. Of trailing bytes, 100 are less than a block and ignored, while 264 form a
  // block that must decode.
  const Row rows[] = {
      {"empty file", 0, -1, 0, kFileIo, kFileIo},
      {"shorter than a header", 100, -1, 0, kFileIo, kFileIo},
      {"header only", 256, -1, 0, kFileIo, kFileIo},
      {"cut inside the label block", 300, -1, 0, kFileIo, kFileIo},
      {"cut at the content offset: nothing restored, content reported", 520, -1, 0, kMismatch, kOk},
      {"cut inside the first content block", 600, -1, 0, kFileIo, kOk},
      {"cut after one content block", 784, -1, 0, kMismatch, kOk},
      {"cut inside the second content block", 900, -1, 0, kMismatch, kOk},
      {"cut after two content blocks", 1048, -1, 0, kMismatch, kOk},
      {"cut after three content blocks", 1312, -1, 0, kMismatch, kOk},
      {"cut by one byte", 1575, -1, 0, kMismatch, kOk},
      {"header byte 0 changed", SIZE_MAX, 0, 0, kEngineStatus, kEngineStatus},
      {"header byte 100 changed", SIZE_MAX, 100, 0, kEngineStatus, kEngineStatus},
      {"header byte 255 changed", SIZE_MAX, 255, 0, kEngineStatus, kEngineStatus},
      {"label block tag changed", SIZE_MAX, 256, 0, kBadLabel, kEngineDecode},
      {"label block body changed", SIZE_MAX, 400, 0, kBadLabel, kEngineDecode},
      {"content block 0 changed", SIZE_MAX, 520, 0, kEngineDecode, kOk},
      {"content block 1 changed", SIZE_MAX, 800, 0, kEngineDecode, kOk},
      {"content block 2 changed", SIZE_MAX, 1100, 0, kEngineDecode, kOk},
      {"last content block changed", SIZE_MAX, 1575, 0, kEngineDecode, kOk},
      {"a few trailing bytes are ignored", SIZE_MAX, -1, 100, kOk, kOk},
      {"a trailing block of garbage does not decode", SIZE_MAX, -1, 264, kEngineDecode, kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    Bytes damaged = intact;
    if (row.truncateTo != SIZE_MAX) damaged.resize(row.truncateTo);
    // Flips a single bit, the smallest change that the checks have to notice.
    if (row.flipAt >= 0) damaged[static_cast<size_t>(row.flipAt)] ^= 0x01;
    const Bytes extra = randomBytes(row.appendBytes, 77);
    damaged.insert(damaged.end(), extra.begin(), extra.end());
    const std::string file = path("damaged");
    writeWholeFile(file, damaged);

    auto check = [](int32_t status, Expect expect) {
      switch (expect) {
        case kFileIo:
          EXPECT_STATUS(status, ERR_FILE_IO);
          break;
        case kBadLabel:
          EXPECT_STATUS(status, ERR_BAD_LABEL);
          break;
        case kMismatch:
          EXPECT_STATUS(status, STATUS_CONTENT_MISMATCH);
          break;
        case kOk:
          EXPECT_EQ(status, 0);
          break;
        case kEngineDecode:
          EXPECT_STATUS(status, ERR_ENGINE_DECODE);
          break;
        case kEngineStatus:
          // Engine statuses have the top bit set and are negative as int32_t, so the comparison is
          // made unsigned.
          EXPECT_GE(static_cast<uint32_t>(status), 0x80020000u) << "an engine status, passed on";
          break;
      }
    };
    const Restored restored = restore(file);
    check(restored.status, row.unprotect);
    // Output left behind by a failed restore is not compared; callers can rely on the content only
    // with status 0.
    if (row.unprotect == kOk) {
      EXPECT_EQ(restored.content, content);
    }
    // An address that is never dereferenced. Unlike null, it shows whether a failing call touched
    // the pointer at all, even to clear it.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    check(core.ReadFileLabel(file.c_str(), &buffer, nullptr), row.readLabel);
    if (row.readLabel == kOk) {
      // The length output was not requested, so the size comes from label, which already holds the
      // digest written by protect.
      EXPECT_EQ(Bytes(buffer, buffer + label.size()), label);
      core.FreeBuffer(buffer);
    } else {
      EXPECT_EQ(buffer, reinterpret_cast<uint8_t*>(1)) << "no buffer handed over on failure";
    }
  }
}

TEST_F(ProtectedFile, AnEmptyLabelRecordsEmptyContentAndRestoresEmpty) {
  Bytes label = exampleLabel();
  // It is the content that is empty here. The file is a header and one label block, 256 + 264 =
  // 520 bytes, the same size as the damaged file cut at its content offset. That one is a
  // mismatch; this one succeeds because the label's digest is that of empty content.
  const std::string protectedPath = protect({}, label);
  const Restored restored = restore(protectedPath);
  EXPECT_EQ(restored.status, 0);
  EXPECT_TRUE(restored.content.empty());
}

TEST_F(ProtectedFile, ZeroLabelBlocksAndAnUnshapedLabelAreBadLabels) {
  KeyHandle key = 0;
  // The test builds its files by hand, so it needs a key of its own, both for the header and for
  // coding a block; it is closed once the second file is written.
  ASSERT_TRUE(core.OpenOrCloseKey(3, &key, true));
  // A header that records no label blocks.
  HeaderInfo info{};
  info.level = 3;
  FileHeader header{};
  // ComputeHeader makes a header that passes the engine's check, so ERR_BAD_LABEL can only come
  // from the block count of 0.
  ASSERT_TRUE(core.ComputeHeader(&info, key, &header));
  writeWholeFile(path("noLabel"), Bytes(header.bytes, header.bytes + 256));
  EXPECT_STATUS(core.UnprotectFile(path("noLabel").c_str(), nullptr), ERR_BAD_LABEL);
  EXPECT_STATUS(core.ReadFileLabel(path("noLabel").c_str(), nullptr, nullptr), ERR_BAD_LABEL);

  // A label block whose digest is right but which holds no label.
  Bytes plain(256, 0x41);
  Bytes encoded(264);
  ASSERT_TRUE(core.CodeBlock(&key, plain.data(), encoded.data(), true));
  // The header's label digest covers the encoded 264 bytes, not the 256 plain ones; with a digest
  // of the plain block the file would fail before its shape is looked at.
  const Bytes digest = opensslSm3(encoded);
  info.labelBlockCount = 1;
  std::memcpy(info.labelDigest, digest.data(), 32);
  // The header has to be computed again after the count and the digest change, since altered
  // header bytes are rejected by the engine.
  ASSERT_TRUE(core.ComputeHeader(&info, key, &header));
  Bytes file(header.bytes, header.bytes + 256);
  file.insert(file.end(), encoded.begin(), encoded.end());
  file.insert(file.end(), encoded.begin(), encoded.end());  // one content block
  writeWholeFile(path("unshaped"), file);
  EXPECT_TRUE(core.OpenOrCloseKey(0, &key, false));

  EXPECT_STATUS(core.UnprotectFile(path("unshaped").c_str(), path("out").c_str()), ERR_BAD_LABEL);
  EXPECT_TRUE(readWholeFile(path("out")).empty()) << "refused before any content is written";
  int32_t length = -1;
  uint8_t* buffer = nullptr;
  // Reading does not insist on a label shape, whereas unprotecting does, since it needs the digest
  // element. The call succeeds and still hands over a buffer that must be freed, even with length
  // 0.
  EXPECT_EQ(core.ReadFileLabel(path("unshaped").c_str(), &buffer, &length), 0);
  EXPECT_EQ(length, 0) << "no label shape: length 0";
  core.FreeBuffer(buffer);
}

}  // namespace
}  // namespace seclabel::testing
