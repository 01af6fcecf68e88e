// SPDX-License-Identifier: Apache-2.0
// The product library itself, loaded the way the core library loads it:
// loaded by path, then the 21 names looked up.
#include <gtest/gtest.h>

#include <cstring>

#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

constexpr const char* kExports[] = {
    "label_version",
    "is_label_file",
    "is_label_fragment",
    "label_open_key",
    "label_open_filekey",
    "label_close_key",
    "label_compute_header",
    "label_encode",
    "label_decode",
    "label_encode_blocks",
    "label_decode_blocks",
    "label_encode_blocks_sm3",
    "label_decode_blocks_sm3",
    "label_read_classificationLevel",
    "label_read_accessScope",
    "UmOpenDevice",
    "UmGetUserInfo",
    "UmChangePIN",
    "UmCloseDevice",
    "UmImportKey",
    "Sm3Hash",
    "Sm3HashInit",
    "Sm3HashPending",
    "Sm3HashFinal",
    "Sm3Hmac",
};

class SharedLibraryTest : public labelengine_test::EngineHomeTest {
 protected:
  // The base class sets LABEL_ENGINE_HOME before the library is loaded; TearDown undoes the two in
  // reverse order.
  void SetUp() override {
    EngineHomeTest::SetUp();
    handle_ = seclabel::test_platform::loadLibrary(LABEL_ENGINE_LIBRARY_PATH);
    ASSERT_NE(handle_, nullptr) << seclabel::test_platform::lastLoadError();
  }
  void TearDown() override {
    seclabel::test_platform::unloadLibrary(handle_);
    EngineHomeTest::TearDown();
  }
  // F is a function type such as decltype(label_version), taken from the header's declaration. The
  // cast checks nothing, so F and name must belong together.
  template <typename F>
  F* Get(const char* name) {
    return reinterpret_cast<F*>(seclabel::test_platform::findSymbol(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibraryTest, ExportsTheTwentyOneNamesAndNoInternals) {
  for (const char* name : kExports)
    EXPECT_NE(seclabel::test_platform::findSymbol(handle_, name), nullptr) << name;
  // Internal C++ symbols stay hidden.
  EXPECT_EQ(seclabel::test_platform::findSymbol(handle_, "_ZN11labelengine9Sm3DigestEPKhmPh"),
            nullptr);
  // Mangled names encode the parameter types: after a signature change, the old string would be
  // missing even from a library that exports the function.
  EXPECT_EQ(seclabel::test_platform::findSymbol(handle_, "_ZN11labelengine11FindKeyEm"), nullptr);
}

TEST_F(SharedLibraryTest, RoundTripThroughTheLoadedLibrary) {
  auto version = Get<decltype(label_version)>("label_version");
  auto openKey = Get<decltype(label_open_key)>("label_open_key");
  auto openFilekey = Get<decltype(label_open_filekey)>("label_open_filekey");
  auto closeKey = Get<decltype(label_close_key)>("label_close_key");
  auto computeHeader = Get<decltype(label_compute_header)>("label_compute_header");
  auto encode = Get<decltype(label_encode)>("label_encode");
  auto decode = Get<decltype(label_decode)>("label_decode");
  ASSERT_TRUE(version && openKey && openFilekey && closeKey && computeHeader && encode && decode);
  EXPECT_EQ(version(), LABEL_ENGINE_VERSION);

  LabelKeyHandle key = 0;
  ASSERT_STATUS(openKey(&key, 12), LABEL_OK);
  uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
  info[1] = 12;
  info[4] = 3;
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  ASSERT_STATUS(computeHeader(key, header, info), LABEL_OK);
  // Sized for the encoded block, because encode writes its result over the plain bytes.
  uint8_t block[LABEL_ENCODED_BLOCK_SIZE] = {};
  std::memset(block, 'x', LABEL_PLAIN_BLOCK_SIZE);
  ASSERT_STATUS(encode(key, block, block), LABEL_OK);
  // Closed before decoding, so that the block has to decode with the key recovered from the
  // header.
  closeKey(&key);
  EXPECT_EQ(key, 0u);

  uint8_t back[LABEL_HEADER_INFO_SIZE];
  ASSERT_STATUS(openFilekey(&key, header, back), LABEL_OK);
  EXPECT_EQ(std::memcmp(back, info, sizeof info), 0);
  ASSERT_STATUS(decode(key, block, block), LABEL_OK);
  EXPECT_EQ(block[0], 'x');
  EXPECT_EQ(block[255], 'x');
  closeKey(&key);
}

}  // namespace
