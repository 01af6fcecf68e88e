// Replacing the label of a protected file in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "files/container_format.h"
#include "files/label_fields.h"
#include "support/core_fixture.h"

namespace seclabel::testing {
namespace {

class ReplaceLabel : public CoreTest {
 protected:
  // The label as stored in `file` (DER bytes only).
  Bytes storedLabel(const std::string& file) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(core.ReadFileLabel(file.c_str(), &buffer, &length), 0);
    if (buffer == nullptr) return {};
    Bytes label(buffer, buffer + length);
    core.FreeBuffer(buffer);
    return label;
  }
  HeaderInfo info(const std::string& file) {
    const Bytes bytes = readWholeFile(file);
    FileHeader header{};
    std::memcpy(header.bytes, bytes.data(), 256);
    HeaderInfo result{};
    uint32_t offset, code;
    EXPECT_TRUE(core.InspectHeaderEx(&header, &offset, &code, &result));
    return result;
  }
  int32_t restoresTo(const std::string& file, Bytes& content) {
    const std::string out = path("restored" + std::to_string(++counter));
    const int32_t status = core.UnprotectFile(file.c_str(), out.c_str());
    content = readWholeFile(out);
    return status;
  }
  // A new label for `file` at `level` with `length` bytes, carrying the file's
  // content digest (as a caller that read the label would pass it).
  Bytes relabelFor(const std::string& file, uint32_t length, uint8_t level) {
    Bytes label = labelOfLength(length, level);
    const Bytes old = storedLabel(file);
    // The digest element ends 25 bytes before the end in labels with items
    // and 5 bytes before the end without; copy it from the old label.
    files::LabelFieldMap oldMap, newMap;
    files::locateLabelFields(old.data(), static_cast<int32_t>(old.size()), oldMap);
    files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), newMap);
    std::memcpy(label.data() + newMap.fields[9].position, old.data() + oldMap.fields[9].position,
                32);
    return label;
  }
};

TEST_F(ReplaceLabel, Cases) {
  struct Row {
    const char* reason;
    uint32_t oldLength;
    uint8_t newLevel;
    uint32_t newLength;
    bool contentBlocksChange;
    uint32_t expectedLabelBlocks;
  };
  const Row rows[] = {
      {"same level, same block count", 300, 3, 400, false, 2},
      {"same level, one block longer", 300, 3, 600, false, 3},
      {"same level, fewer blocks (filler keeps the count)", 600, 3, 200, false, 3},
      {"another level", 300, 0x40, 300, true, 2},
      {"another level, longer", 300, 0x40, 900, true, 4},
      {"another level, shorter", 900, 0x40, 150, true, 4},
      {"a 10-byte buffer holding no label is refused", 300, 3, 0, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const Bytes content = randomBytes(5000, row.oldLength);
    Bytes oldLabel = labelOfLength(row.oldLength);
    const std::string file = protect(content, oldLabel);
    const Bytes before = readWholeFile(file);
    const uint32_t oldL = (row.oldLength + 255) / 256;

    if (row.newLength == 0) {
      Bytes junk(10, 0x30);
      EXPECT_EQ(core.ReplaceFileLabel(file.c_str(), junk.data(), 10), ERR_BAD_LABEL);
      EXPECT_EQ(readWholeFile(file), before);
      continue;
    }
    Bytes newLabel = relabelFor(file, row.newLength, row.newLevel);
    const Bytes passed = newLabel;
    ASSERT_EQ(
        core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
        0);
    const Bytes after = readWholeFile(file);
    const HeaderInfo header = info(file);
    EXPECT_EQ(header.labelBlockCount, row.expectedLabelBlocks);
    EXPECT_EQ(header.level, row.newLevel);
    EXPECT_EQ(header.padCount, 256 - 5000 % 256);
    EXPECT_EQ(after.size(), files::protectedFileSize(row.expectedLabelBlocks, 20));

    const Bytes oldContent(before.begin() + static_cast<long>(files::contentOffset(oldL)),
                           before.end());
    const Bytes newContent(
        after.begin() + static_cast<long>(files::contentOffset(row.expectedLabelBlocks)),
        after.end());
    if (row.contentBlocksChange) {
      for (size_t j = 0; j < 20; ++j) {
        EXPECT_NE(Bytes(oldContent.begin() + 264 * j, oldContent.begin() + 264 * (j + 1)),
                  Bytes(newContent.begin() + 264 * j, newContent.begin() + 264 * (j + 1)))
            << "block " << j;
      }
      EXPECT_EQ(newLabel, passed) << "the recomputed digest equals the one it carried";
    } else {
      EXPECT_EQ(newContent, oldContent) << "content bytes untouched";
      EXPECT_EQ(newLabel, passed) << "the label is stored unchanged";
    }
    EXPECT_EQ(storedLabel(file), newLabel);
    Bytes restored;
    EXPECT_EQ(restoresTo(file, restored), 0);
    EXPECT_EQ(restored, content);
    EXPECT_FALSE(std::filesystem::exists(file + ".seclabel-journal")) << "no journal left";
  }
}

TEST_F(ReplaceLabel, ReencodingStoresTheContentDigestInTheCallersLabel) {
  const Bytes content = randomBytes(777, 1);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  Bytes newLabel = labelOfLength(300, 0x80);  // digest element all zero
  ASSERT_EQ(
      core.ReplaceFileLabel(file.c_str(), newLabel.data(), static_cast<int32_t>(newLabel.size())),
      0);
  files::LabelFieldMap map;
  files::locateLabelFields(newLabel.data(), static_cast<int32_t>(newLabel.size()), map);
  EXPECT_EQ(Bytes(newLabel.begin() + map.fields[9].position,
                  newLabel.begin() + map.fields[9].position + 32),
            opensslSm3(content));
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_EQ(restored, content);
}

TEST_F(ReplaceLabel, SameLevelWithAStaleDigestRestoresWithAMismatch) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(600, 2);
  const std::string file = protect(content, label);
  Bytes stale = labelOfLength(200, 3);  // zero digest, same level
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), stale.data(), static_cast<int32_t>(stale.size())),
            0);
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), STATUS_CONTENT_MISMATCH);
  EXPECT_EQ(restored, content);
}

TEST_F(ReplaceLabel, HeaderFlagsForceReencoding) {
  Bytes label = exampleLabel();
  const Bytes content = randomBytes(1000, 3);
  const std::string file = protect(content, label);
  // Rewrite the header with flags 1, under the file's own key.
  uint32_t offset, pad;
  KeyHandle key = 0;
  ASSERT_TRUE(core.OpenFileKey(file.c_str(), &offset, &key, &pad));
  HeaderInfo flagged = info(file);
  flagged.flags = 1;
  FileHeader header{};
  ASSERT_TRUE(core.ComputeHeader(&flagged, key, &header));
  core.OpenOrCloseKey(0, &key, false);
  Bytes bytes = readWholeFile(file);
  std::memcpy(bytes.data(), header.bytes, 256);
  writeWholeFile(file, bytes);

  Bytes same = relabelFor(file, 106, 3);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), same.data(), static_cast<int32_t>(same.size())), 0);
  const Bytes after = readWholeFile(file);
  EXPECT_NE(Bytes(after.begin() + 520, after.begin() + 784),
            Bytes(bytes.begin() + 520, bytes.begin() + 784))
      << "content encoded again under a fresh key";
  EXPECT_EQ(info(file).flags, 1) << "flags are kept";
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_EQ(restored, content);
}

TEST_F(ReplaceLabel, Refusals) {
  Bytes label = exampleLabel();
  const std::string file = protect({1, 2, 3}, label);
  const Bytes before = readWholeFile(file);
  Bytes nine(label.begin(), label.begin() + 9);
  writeWholeFile(path("plain"), Bytes(2000, 7));
  EXPECT_EQ(core.ReplaceFileLabel(nullptr, label.data(), 106), ERR_INVALID_ARG);
  EXPECT_EQ(core.ReplaceFileLabel(file.c_str(), nullptr, 106), ERR_INVALID_ARG);
  EXPECT_EQ(core.ReplaceFileLabel(file.c_str(), nine.data(), 9), ERR_INVALID_ARG);
  EXPECT_EQ(core.ReplaceFileLabel(path("missing").c_str(), label.data(), 106), ERR_FILE_IO);
  const int32_t status = core.ReplaceFileLabel(path("plain").c_str(), label.data(), 106);
  EXPECT_GE(static_cast<uint32_t>(status), 0x80020000u) << "the engine's refusal of the header";
  EXPECT_EQ(readWholeFile(file), before);
  EXPECT_EQ(readWholeFile(path("plain")), Bytes(2000, 7));
}

TEST_F(ReplaceLabel, RewrittenFileKeepsItsPermissions) {
  Bytes label = exampleLabel();
  const std::string file = protect(randomBytes(3000, 4), label);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  Bytes longer = relabelFor(file, 700, 3);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), longer.data(), static_cast<int32_t>(longer.size())),
            0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << "plain, protected, engine keystore and nothing left behind";
}

TEST_F(ReplaceLabel, ContentLargerThanTheWindow) {
  const Bytes content = randomBytes(6u << 20, 5);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  Bytes otherLevel = relabelFor(file, 106, 0xC0);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), otherLevel.data(), 106), 0);
  Bytes restored;
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_TRUE(restored == content);
  Bytes longer = relabelFor(file, 3000, 0xC0);
  ASSERT_EQ(core.ReplaceFileLabel(file.c_str(), longer.data(), static_cast<int32_t>(longer.size())),
            0);
  EXPECT_EQ(restoresTo(file, restored), 0);
  EXPECT_TRUE(restored == content);
  EXPECT_EQ(info(file).labelBlockCount, 12);
}

// A child relabels a large file over and over, switching between an in-place
// change, growth and another level; it is killed at a random moment. The
// file must then restore to its content under one of the labels it was given.
TEST_F(ReplaceLabel, KilledAtRandomPoints) {
  const Bytes content = randomBytes(8u << 20, 6);
  Bytes first = labelOfLength(4u << 20);
  const std::string file = protect(content, first);
  // Labels that all carry the content's digest. Labels of megabytes make the
  // in-place rewrite of the label blocks long enough to be interrupted too.
  std::vector<Bytes> labels;
  const struct {
    uint32_t length;
    uint8_t level;
  } kinds[] = {{(4u << 20) - 100, 3}, {4u << 20, 3},          {(4u << 20) + 300, 3},
               {600, 0x40},           {(4u << 20) - 7, 0x40}, {106, 3}};
  for (const auto& kind : kinds) labels.push_back(relabelFor(file, kind.length, kind.level));
  labels.push_back(first);

  std::mt19937 random(1234);
  for (int round = 0; round < 24; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (size_t i = static_cast<size_t>(round);; ++i) {
        Bytes label = labels[i % (labels.size() - 1)];
        if (core.ReplaceFileLabel(file.c_str(), label.data(), static_cast<int32_t>(label.size())) !=
            0) {
          _exit(1);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child relabelled without failing until killed";

    SCOPED_TRACE("round " + std::to_string(round));
    Bytes restored;
    ASSERT_EQ(restoresTo(file, restored), 0);
    ASSERT_TRUE(restored == content);
    const Bytes stored = storedLabel(file);
    EXPECT_NE(std::find(labels.begin(), labels.end(), stored), labels.end())
        << "the stored label is one of those given";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".seclabel"), std::string::npos)
          << "left behind by the killed relabel: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
