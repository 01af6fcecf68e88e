// SPDX-License-Identifier: Apache-2.0
// Runs of encoded blocks on every code path, rebuilt with OpenSSL alone:
// tag = HMAC-SM3 prefix, body = SM4-CTR from tag || 0.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_codec.h"
#include "cpu_paths.h"
#include "key_objects.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine::CpuPath;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Sizes of one block before and after encoding. The code writes 8 tag bytes and then kPlain body
// bytes per block, so it relies on kEncoded being kPlain + 8.
constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;

// Codes each block on its own, with a fresh tag and counter, so a block's bytes cannot depend on
// its place in the run. The plain size must be a multiple of kPlain, because the division drops a
// partial block at the end.
std::vector<uint8_t> OpenSslEncoding(const std::vector<uint8_t>& macKey,
                                     const std::vector<uint8_t>& dataKey,
                                     const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(plain.size() / kPlain * kEncoded);
  for (size_t i = 0; i < plain.size() / kPlain; ++i) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    EXPECT_NE(HMAC(EVP_sm3(), macKey.data(), static_cast<int>(macKey.size()), &plain[i * kPlain],
                   kPlain, mac, &macLength),
              nullptr);
    // Bytes 8 to 15 stay zero, so the counter starts at 0 behind the tag and grows by one per 16
    // bytes of body.
    uint8_t iv[16] = {};
    std::memcpy(iv, mac, 8);
    std::memcpy(&out[i * kEncoded], mac, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ctr(), nullptr, dataKey.data(), iv), 1);
    // Counter mode adds no padding, so this one update yields the whole body and no final call is
    // needed.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, &out[i * kEncoded + 8], &n, &plain[i * kPlain], kPlain), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
  return out;
}

class BlockRunsOpenSsl : public ::testing::TestWithParam<CpuPath> {};

TEST_P(BlockRunsOpenSsl, EncodeAsOpenSslDoesAndDecodeBack) {
  if (!labelengine::CpuSupports(GetParam())) {
    GTEST_SKIP() << "this CPU lacks " << labelengine::CpuPathName(GetParam());
  }
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 300u);
  // Around the 16 lanes of a group and the 32 blocks of a run (two groups).
  for (size_t count : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{24}, size_t{31},
                       size_t{32}, size_t{33}, size_t{4000}}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> macKey = RandomBytes(rng, 32), dataKey = RandomBytes(rng, 16);
    labelengine::KeyObject key;
    key.blockMac.SetKey(macKey.data(), macKey.size());
    key.dataCipher.SetKey(dataKey.data());
    const std::vector<uint8_t> plain = RandomBytes(rng, count * kPlain);
    std::vector<uint8_t> encoded(count * kEncoded);
    labelengine::EncodeBlocks(key, plain.data(), encoded.data(), count, GetParam());
    ASSERT_EQ(ToHex(encoded), ToHex(OpenSslEncoding(macKey, dataKey, plain)));
    std::vector<uint8_t> back(plain.size());
    ASSERT_STATUS(labelengine::DecodeBlocks(key, encoded.data(), back.data(), count, GetParam()),
                  LABEL_OK);
    ASSERT_EQ(ToHex(back), ToHex(plain));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, BlockRunsOpenSsl,
                         ::testing::Values(CpuPath::kPortable, CpuPath::kAesNi, CpuPath::kAvx2AesNi,
                                           CpuPath::kAvx2Vaes, CpuPath::kAvx2Gfni,
                                           CpuPath::kAvx512Vaes, CpuPath::kAvx512Gfni),
                         [](const ::testing::TestParamInfo<CpuPath>& info) {
                           std::string name = labelengine::CpuPathName(info.param);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
