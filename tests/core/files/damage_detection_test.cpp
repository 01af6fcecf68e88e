// SPDX-License-Identifier: Apache-2.0
// Damage that a writer must not turn into a healthy-looking file, and
// destinations that a failed restore must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "files/replace_label_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

class DamageDetection : public ReplaceLabel {
 protected:
  // Rewrites the header of `file` with `change` applied to its HeaderInfo,
  // under the file's own key: a header that authenticates but lies.
  void forgeHeader(const std::string& file, const std::function<void(HeaderInfo&)>& change) {
    Bytes bytes = readWholeFile(file);
    FileHeader header{};
    std::memcpy(header.bytes, bytes.data(), kFileHeaderSize);
    KeyHandle key = 0;
    HeaderInfo info{};
    ASSERT_TRUE(core.OpenHeaderKey(&header, &key, &info));
    change(info);
    ASSERT_TRUE(core.ComputeHeader(&info, key, &header));
    core.OpenOrCloseKey(0, &key, false);
    std::memcpy(bytes.data(), header.bytes, kFileHeaderSize);
    writeWholeFile(file, bytes);
  }
};

// A relabel that encodes the content anew recomputes its digest; on a
// damaged file it must refuse (and change nothing) instead of recording the
// damage as the content.
TEST_F(DamageDetection, ReencodingRelabelRefusesDamagedFiles) {
  const Bytes content = randomBytes(1000, 61);
  Bytes label = exampleLabel();
  const std::string original = protect(content, label);
  const Bytes intact = readWholeFile(original);
  const size_t contentStart = 256 + 264;
  const struct {
    const char* reason;
    std::function<void(const std::string& file)> damage;
    int32_t expected;
  } rows[] = {
      {"intact: the control", [](const std::string&) {}, 0},
      {"cut by one block",
       [&](const std::string& file) {
         Bytes b = intact;
         b.resize(b.size() - 264);
         writeWholeFile(file, b);
       },
       STATUS_CONTENT_MISMATCH},
      {"bytes after the last whole block",
       [&](const std::string& file) {
         Bytes b = intact;
         b.resize(b.size() + 100, 0x5A);
         writeWholeFile(file, b);
       },
       STATUS_CONTENT_MISMATCH},
      {"an authentic header with a wrong padCount",
       [this](const std::string& file) {
         forgeHeader(file, [](HeaderInfo& info) { info.padCount = 0; });
       },
       STATUS_CONTENT_MISMATCH},
      {"an authentic header with a wrong labelBlockCount",
       [this](const std::string& file) {
         forgeHeader(file, [](HeaderInfo& info) { info.labelBlockCount = 2; });
       },
       ERR_BAD_LABEL},
      {"a content block that decodes to other data",
       [&](const std::string& file) {
         Bytes b = intact;
         FileHeader header{};
         std::memcpy(header.bytes, b.data(), kFileHeaderSize);
         KeyHandle key = 0;
         HeaderInfo info{};
         ASSERT_TRUE(core.OpenHeaderKey(&header, &key, &info));
         const Bytes other = randomBytes(256, 62);
         ASSERT_TRUE(core.CodeBlock(&key, other.data(), b.data() + contentStart, true));
         core.OpenOrCloseKey(0, &key, false);
         writeWholeFile(file, b);
       },
       STATUS_CONTENT_MISMATCH},
      {"a damaged label block",
       [&](const std::string& file) {
         Bytes b = intact;
         b[256 + 40] ^= 0x01;
         writeWholeFile(file, b);
       },
       ERR_BAD_LABEL},
  };
  const std::string file = path("work");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    writeWholeFile(file, intact);
    row.damage(file);
    const Bytes before = readWholeFile(file);
    Bytes newLabel = relabelFor(original, 400, 0x40);
    const Bytes given = newLabel;
    EXPECT_EQ(
        core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
        row.expected);
    if (row.expected != 0) {
      EXPECT_TRUE(readWholeFile(file) == before) << "nothing changed";
      EXPECT_TRUE(newLabel == given) << "the caller's label is as it was";
    } else {
      Bytes restored;
      EXPECT_EQ(restoresTo(file, restored), 0);
      EXPECT_TRUE(restored == content);
    }
  }
}

// The same for a header whose flags ask for the content to be encoded anew
// under the same level.
TEST_F(DamageDetection, FlaggedHeadersAreCheckedToo) {
  const Bytes content = randomBytes(1000, 63);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  forgeHeader(file, [](HeaderInfo& info) {
    info.flags = 1;
    info.padCount = 0;
  });
  const Bytes before = readWholeFile(file);
  Bytes newLabel = relabelFor(file, 200, 3);
  EXPECT_STATUS(
      core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
      STATUS_CONTENT_MISMATCH);
  EXPECT_TRUE(readWholeFile(file) == before);
}

// A restore that cannot even begin (the header or label is not authentic)
// leaves an existing destination exactly as it was.
TEST_F(DamageDetection, AFailedRestoreLeavesTheDestinationAlone) {
  const Bytes content = randomBytes(2000, 64);
  Bytes label = exampleLabel();
  const Bytes intact = readWholeFile(protect(content, label));
  const struct {
    const char* reason;
    size_t flip;  // byte to change
    int32_t expected;
  } rows[] = {
      {"a header byte", 100, 0},  // status: the engine's refusal
      {"a label block byte", 256 + 10, ERR_BAD_LABEL},
  };
  const std::string file = path("damaged"), keep = path("keep.txt");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    Bytes damaged = intact;
    damaged[row.flip] ^= 0x80;
    writeWholeFile(file, damaged);
    const Bytes kept = randomBytes(777, 65);
    writeWholeFile(keep, kept);
    const int32_t status = core.UnprotectFile(file.c_str(), keep.c_str());
    EXPECT_NE(status, 0);
    if (row.expected != 0) {
      EXPECT_EQ(status, row.expected);
    }
    EXPECT_TRUE(readWholeFile(keep) == kept);
  }
}

// A label length beyond the label's DER element: nothing past the element
// is read, and the file still has the blocks the length asks for.
TEST_F(DamageDetection, ALabelLengthPastTheLabelReadsNothingBeyondIt) {
  const Bytes der = exampleLabel();
  // The DER label at the very end of its buffer, so that reading past it
  // would leave the allocation (ASan reports it).
  const int32_t claimed = 700;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[der.size()]);
  std::memcpy(buffer.get(), der.data(), der.size());
  const std::string source = path("plain"), dest = path("sealed");
  const Bytes content = randomBytes(500, 66);
  writeWholeFile(source, content);
  ASSERT_EQ(core.ProtectFile(source.c_str(), dest.c_str(), buffer.get(), claimed, nullptr), 0);
  EXPECT_EQ(info(dest).labelBlockCount, 3);
  Bytes restored;
  EXPECT_EQ(restoresTo(dest, restored), 0);
  EXPECT_TRUE(restored == content);
  EXPECT_TRUE(storedLabel(dest) == Bytes(buffer.get(), buffer.get() + der.size()));

  Bytes longer = relabelFor(dest, 300, 3);
  std::unique_ptr<uint8_t[]> second(new uint8_t[longer.size()]);
  std::memcpy(second.get(), longer.data(), longer.size());
  ASSERT_EQ(core.ReplaceFileLabel(dest.c_str(), second.get(), 900), 0);
  EXPECT_EQ(info(dest).labelBlockCount, 4);
  EXPECT_TRUE(storedLabel(dest) == longer);
}

}  // namespace
}  // namespace seclabel::testing
