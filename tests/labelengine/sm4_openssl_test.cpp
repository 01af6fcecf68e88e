// SPDX-License-Identifier: Apache-2.0
// SM4 against OpenSSL's ECB and CTR.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "sm4.h"
#include "test_support.h"

namespace {

using labelengine::Sm4;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

// Encrypts random data with the engine's Sm4 and with OpenSSL under the same key, and compares the
// results as hex. The OpenSsl helper serves as the reference for both modes: ECB takes a null iv
// and whole blocks, CTR takes an iv and any length. The ECB test also decrypts back, the plain CTR
// test leaves the choice of code path to CtrXor, and the parameterized test names the path through
// CtrXorOnPath. Seeds are fixed, so a failure can be repeated.
std::vector<uint8_t> OpenSsl(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key,
                             const uint8_t* iv, const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv), 1);
  // With padding on, ECB would add a whole block to input that already fills its blocks, and the
  // output would be longer than the engine's.
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

TEST(Sm4, BlocksMatchOpenSslEcbAndDecryptBack) {
  std::mt19937 rng(3);
  for (int k = 0; k < 64; ++k) {
    const std::vector<uint8_t> key = RandomBytes(rng, 16);
    const std::vector<uint8_t> plain = RandomBytes(rng, 16 * 33);
    const Sm4 cipher(key.data());
    std::vector<uint8_t> mine(plain.size());
    for (size_t i = 0; i < plain.size(); i += 16) cipher.EncryptBlock(&plain[i], &mine[i]);
    ASSERT_EQ(ToHex(mine), ToHex(OpenSsl(EVP_sm4_ecb(), key, nullptr, plain)));
    // Decrypts in place, so this also covers input and output in the same buffer.
    for (size_t i = 0; i < plain.size(); i += 16) cipher.DecryptBlock(&mine[i], &mine[i]);
    ASSERT_EQ(ToHex(mine), ToHex(plain));
  }
}

TEST(Sm4, CtrMatchesOpenSsl) {
  std::mt19937 rng(4);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; n += 1) lengths.push_back(n);
  lengths.push_back(1 << 20);
  for (size_t n : lengths) {
    const std::vector<uint8_t> key = RandomBytes(rng, 16);
    std::vector<uint8_t> iv = RandomBytes(rng, 16);
    if (n % 3 == 0) {
      // Low 64 bits about to wrap: the carry must reach the high half.
      std::memset(iv.data() + 8, 0xff, 8);
      // The low half ends in fd, fe and ff for the first three blocks and wraps at the fourth, so
      // lengths from 51 bytes on reach the carry.
      iv[15] = 0xfd;
    }
    const std::vector<uint8_t> plain = RandomBytes(rng, n);
    std::vector<uint8_t> mine(n);
    Sm4(key.data()).CtrXor(iv.data(), plain.data(), mine.data(), n);
    ASSERT_EQ(ToHex(mine), ToHex(OpenSsl(EVP_sm4_ctr(), key, iv.data(), plain))) << "length " << n;
  }
}

// Every code path against OpenSSL (paths this CPU lacks are skipped), over
// random keys, lengths and counters, a quarter of them a few blocks short of
// a carry out of the low 32 bits and an eighth of a carry out of the low 64.
class Sm4PathsOpenSsl : public ::testing::TestWithParam<labelengine::CpuPath> {};

TEST_P(Sm4PathsOpenSsl, CtrMatchesOpenSsl) {
  // Comes before any use of CtrXorOnPath, so a path runs only where the CPU supports it.
  if (!labelengine::CpuSupports(GetParam())) {
    GTEST_SKIP() << "this CPU lacks " << labelengine::CpuPathName(GetParam());
  }
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 100u);
  std::uniform_int_distribution<size_t> length(0, 6000);
  for (int i = 0; i < 200; ++i) {
    const std::vector<uint8_t> key = RandomBytes(rng, 16);
    std::vector<uint8_t> iv = RandomBytes(rng, 16);
    // Byte 15 stays random, so the carry comes after 1 to 256 blocks: 0xf0 there gives 256 - 240 =
    // 16.
    if (i % 4 == 0) std::memset(iv.data() + 12, 0xff, 3);
    if (i % 8 == 1) std::memset(iv.data() + 8, 0xff, 7);
    // The first round is one long run of 1,024,000 bytes, or 64,000 blocks. As i is 0, its counter
    // is also set up above, so it is certain to pass a 32-bit carry.
    const size_t n = i == 0 ? 4000 * 256 : length(rng);
    const std::vector<uint8_t> plain = RandomBytes(rng, n);
    std::vector<uint8_t> mine(n);
    Sm4(key.data()).CtrXorOnPath(GetParam(), iv.data(), plain.data(), mine.data(), n);
    ASSERT_EQ(ToHex(mine), ToHex(OpenSsl(EVP_sm4_ctr(), key, iv.data(), plain)))
        << "length " << n << " iv " << ToHex(iv);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Sm4PathsOpenSsl,
                         ::testing::Values(labelengine::CpuPath::kPortable,
                                           labelengine::CpuPath::kAesNi,
                                           labelengine::CpuPath::kAvx2Gfni,
                                           labelengine::CpuPath::kAvx512Gfni),
                         [](const ::testing::TestParamInfo<labelengine::CpuPath>& info) {
                           std::string name = labelengine::CpuPathName(info.param);
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so dashes are replaced.
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
