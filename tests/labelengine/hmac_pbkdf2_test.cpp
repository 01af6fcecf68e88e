// SPDX-License-Identifier: Apache-2.0
// HMAC-SM3's C function and its argument checks (hmac_pbkdf2_openssl_test.cpp
// compares HMAC-SM3 and PBKDF2-HMAC-SM3 with OpenSSL).
#include <gtest/gtest.h>

#include <vector>

#include "label_engine.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::ToHex;

TEST(HmacSm3, CFunctionRejectsBadArguments) {
  uint8_t mac[32];
  const uint8_t byte = 1;
  EXPECT_STATUS(Sm3Hmac(nullptr, 1, &byte, 1, mac), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3Hmac(&byte, 1, nullptr, 1, mac), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(Sm3Hmac(&byte, 1, &byte, 1, nullptr), LABEL_E_INVALID_ARG);
  ASSERT_STATUS(Sm3Hmac(nullptr, 0, nullptr, 0, mac), LABEL_OK);
  // HMAC-SM3 of the empty message under the empty key, as OpenSSL computes it.
  EXPECT_EQ(ToHex(mac, 32), "0d23f72ba15e9c189a879aefc70996b06091de6e64d31b7a84004356dd915261");
}

}  // namespace
