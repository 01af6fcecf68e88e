// SPDX-License-Identifier: Apache-2.0
// The master key file: creation, permanence, damage and the engine home.
#include "keystore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::ToHex;

// Drives the C key functions and LoadMasterKey against a keystore file in a temporary engine home,
// then looks at the returned status and at the file itself. MakeHeader opens a key, which creates
// the keystore if the home has none, and yields a header that opens only under the same master
// key. Several tests build on this: they make a header, then remove, damage or swap the keystore
// and try to open the header again. ReadFile and WriteFile work on raw bytes, and ReadFile gives
// an empty vector for a file it cannot open.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class KeystoreTest : public labelengine_test::EngineHomeTest {
 protected:
  // A header made under the current keystore.
  void MakeHeader(uint8_t header[LABEL_FILE_HEADER_SIZE]) {
    LabelKeyHandle key = 0;
    ASSERT_STATUS(label_open_key(&key, 5), LABEL_OK);
    uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
    // Byte 1 of the info holds the level, 5 as in label_open_key above.
    info[1] = 5;
    ASSERT_STATUS(label_compute_header(key, header, info), LABEL_OK);
    label_close_key(&key);
  }
};

TEST_F(KeystoreTest, CreatedOnFirstKeyOwnerOnlyAndNeverRewritten) {
  const std::string path = Path(labelengine::kKeystoreFileName);
  ASSERT_FALSE(std::filesystem::exists(path));
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  MakeHeader(header);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(seclabel::test_platform::isOwnerOnly(path));
  EXPECT_EQ(std::filesystem::file_size(path), labelengine::kKeystoreFileSize);
  const std::vector<uint8_t> original = ReadFile(path);

  // More keys, and a direct load as a fresh process would do it, see the
  // same key; the file is unchanged and no temporary file is left behind.
  for (int i = 0; i < 3; ++i) {
    uint8_t more[LABEL_FILE_HEADER_SIZE];
    MakeHeader(more);
  }
  labelengine::MasterKey loaded;
  ASSERT_STATUS(labelengine::LoadMasterKey(home_, true, &loaded), LABEL_OK);
  // Bytes 8 to 39 of the file are the master key as it is loaded.
  EXPECT_EQ(ToHex(loaded.data(), loaded.size()), ToHex(original.data() + 8, 32));
  EXPECT_EQ(ReadFile(path), original);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home_)) ++entries;
  EXPECT_EQ(entries, 1u);

  LabelKeyHandle reader = 0;
  uint8_t info[LABEL_HEADER_INFO_SIZE];
  // The header dates from before the three further keys, so opening it shows that they left the
  // master key in place.
  EXPECT_STATUS(label_open_filekey(&reader, header, info), LABEL_OK);
  label_close_key(&reader);
}

TEST_F(KeystoreTest, ReadingAFileNeverCreatesAKeystore) {
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  MakeHeader(header);
  // The header is still intact. With its keystore gone, the open has to fail rather than make a
  // new master key, which could not open this header anyway.
  std::filesystem::remove(Path(labelengine::kKeystoreFileName));
  LabelKeyHandle reader = 0;
  uint8_t info[LABEL_HEADER_INFO_SIZE];
  EXPECT_STATUS(label_open_filekey(&reader, header, info), LABEL_E_NO_KEYSTORE);
  EXPECT_FALSE(std::filesystem::exists(Path(labelengine::kKeystoreFileName)));
}

TEST_F(KeystoreTest, DamagedKeystoreFailsEveryKeyOperationAndIsKept) {
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  MakeHeader(header);
  const std::string path = Path(labelengine::kKeystoreFileName);
  const std::vector<uint8_t> good = ReadFile(path);
  struct Case {
    std::vector<uint8_t> content;
    const char* reason;
  };
  // Works on a copy, so each flipped case differs from the good file in one bit: position 20 lies
  // within the key bytes 8 to 39, position 47 after them.
  auto flipped = [&](size_t pos) {
    std::vector<uint8_t> v = good;
    v[pos] ^= 0x01;
    return v;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  const Case cases[] = {
      {{}, "empty file"},
      {std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated by one byte"},
      {longer, "one byte too many"},
      {flipped(0), "magic"},
      {flipped(20), "bit flip in the key"},
      {flipped(47), "bit flip in the check value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Replaces the whole file, so no case inherits the damage of the one before.
    WriteFile(path, c.content);
    // Starts non-zero, so that the zero expected below shows that the failed open cleared it.
    LabelKeyHandle key = 0x55;
    EXPECT_STATUS(label_open_key(&key, 5), LABEL_E_KEYSTORE_DAMAGED);
    EXPECT_EQ(key, 0u);
    uint8_t info[LABEL_HEADER_INFO_SIZE];
    EXPECT_STATUS(label_open_filekey(&key, header, info), LABEL_E_KEYSTORE_DAMAGED);
    EXPECT_EQ(ReadFile(path), c.content) << "a damaged keystore is never replaced";
  }
}

TEST_F(KeystoreTest, UnreadableKeystoreIsAnEngineStatus) {
  // A folder where the file should be: neither readable nor replaceable.
  std::filesystem::create_directory(Path(labelengine::kKeystoreFileName));
  LabelKeyHandle key = 0;
  EXPECT_STATUS(label_open_key(&key, 1), LABEL_E_IO);
  EXPECT_EQ(key, 0u);
}

TEST_F(KeystoreTest, EngineHomeIsReadOnEveryCall) {
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  MakeHeader(header);
  // home_ keeps its value throughout, so TearDown removes the first home and this test has to
  // remove the second.
  const std::string firstHome = home_;

  const std::string secondHome = seclabel::test_platform::makeTempFolder("labelengine_test_");
  ASSERT_FALSE(secondHome.empty());
  ASSERT_TRUE(seclabel::test_platform::setEnvironment("LABEL_ENGINE_HOME", secondHome.c_str()));
  uint8_t other[LABEL_FILE_HEADER_SIZE];
  // The variable now names the second home, so this call creates a keystore there with a master
  // key of its own.
  MakeHeader(other);
  const char separator = seclabel::test_platform::kSeparator;
  EXPECT_TRUE(std::filesystem::exists(secondHome + separator + "label.keystore"));
  EXPECT_NE(ReadFile(secondHome + separator + "label.keystore"),
            ReadFile(firstHome + separator + "label.keystore"));

  // Each home's master key opens its own headers only.
  LabelKeyHandle reader = 0;
  uint8_t info[LABEL_HEADER_INFO_SIZE];
  EXPECT_STATUS(label_open_filekey(&reader, header, info), LABEL_E_HEADER_AUTH);
  EXPECT_STATUS(label_open_filekey(&reader, other, info), LABEL_OK);
  label_close_key(&reader);
  // Switching back shows that nothing is carried over from the second home: header opens again and
  // other is refused.
  ASSERT_TRUE(seclabel::test_platform::setEnvironment("LABEL_ENGINE_HOME", firstHome.c_str()));
  EXPECT_STATUS(label_open_filekey(&reader, header, info), LABEL_OK);
  label_close_key(&reader);
  EXPECT_STATUS(label_open_filekey(&reader, other, info), LABEL_E_HEADER_AUTH);
  std::filesystem::remove_all(secondHome);
}

TEST_F(KeystoreTest, MissingHomeFolder) {
  const std::string absent = Path("absent");
  ASSERT_TRUE(seclabel::test_platform::setEnvironment("LABEL_ENGINE_HOME", absent.c_str()));
  LabelKeyHandle key = 0;
  // In an existing home this call would create the keystore; a missing home folder is reported and
  // not created.
  EXPECT_STATUS(label_open_key(&key, 1), LABEL_E_NO_KEYSTORE);
  EXPECT_FALSE(std::filesystem::exists(absent));
}

}  // namespace
