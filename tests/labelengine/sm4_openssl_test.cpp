// SM4 against OpenSSL's ECB and CTR.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "sm4.h"
#include "test_support.h"

namespace {

using labelengine::Sm4;
using labelengine_test::RandomBytes;
using labelengine_test::ToHex;

std::vector<uint8_t> OpenSsl(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key,
                             const uint8_t* iv, const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv), 1);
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
      iv[15] = 0xfd;
    }
    const std::vector<uint8_t> plain = RandomBytes(rng, n);
    std::vector<uint8_t> mine(n);
    Sm4(key.data()).CtrXor(iv.data(), plain.data(), mine.data(), n);
    ASSERT_EQ(ToHex(mine), ToHex(OpenSsl(EVP_sm4_ctr(), key, iv.data(), plain))) << "length " << n;
  }
}

}  // namespace
