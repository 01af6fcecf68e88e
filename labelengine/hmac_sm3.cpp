// SPDX-License-Identifier: Apache-2.0
#include "hmac_sm3.h"

#include <cstring>

#include "secret/secret.h"
#include "secure.h"

namespace labelengine {
namespace {

// An SM3 state resumed after one whole block (the padded key) was absorbed.
void ResumeAfterKeyBlock(const uint32_t midstate[8], Sm3State* s) {
  std::memcpy(s->state, midstate, sizeof s->state);
  std::memset(s->buffer, 0, sizeof s->buffer);
  // SM3's padding encodes the total length, so the key block must be counted: it gives 512 bits,
  // and a 3-byte message then ends with a length of 536.
  s->bitCount = kSm3BlockSize * 8;
}

void OuterFinish(const uint32_t outer[8], const uint8_t innerDigest[kSm3DigestSize],
                 uint8_t mac[kSm3DigestSize]) {
  Sm3State s;
  ResumeAfterKeyBlock(outer, &s);
  Sm3Update(&s, innerDigest, kSm3DigestSize);
  Sm3Final(&s, mac);
}

}  // namespace

void HmacSm3Key::SetKey(const uint8_t* key, size_t keyLength) {
  uint8_t block[kSm3BlockSize] = {};
  if (keyLength > kSm3BlockSize) {
    Sm3Digest(key, keyLength, block);
  } else if (keyLength != 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kSm3BlockSize];
  Sm3State s;
  for (size_t i = 0; i < kSm3BlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
  Sm3Init(&s);
  Sm3Compress(s.state, pad, 1);
  std::memcpy(inner_, s.state, sizeof inner_);
  for (size_t i = 0; i < kSm3BlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
  Sm3Init(&s);
  Sm3Compress(s.state, pad, 1);
  std::memcpy(outer_, s.state, sizeof outer_);
  WipeObject(&s);
  seclabel::common::wipeMemory(pad, sizeof pad);
  seclabel::common::wipeMemory(block, sizeof block);
}

void HmacSm3Key::Clear() {
  seclabel::common::wipeMemory(inner_, sizeof inner_);
  seclabel::common::wipeMemory(outer_, sizeof outer_);
}

void HmacSm3Key::Mac(const uint8_t* data, size_t length, uint8_t mac[kSm3DigestSize]) const {
  Sm3State s;
  ResumeAfterKeyBlock(inner_, &s);
  Sm3Update(&s, data, length);
  uint8_t innerDigest[kSm3DigestSize];
  Sm3Final(&s, innerDigest);
  OuterFinish(outer_, innerDigest, mac);
  seclabel::common::wipeMemory(innerDigest, sizeof innerDigest);
}

HmacSm3::HmacSm3(const HmacSm3Key& key) : key_(key) { ResumeAfterKeyBlock(key.inner_, &inner_); }

HmacSm3::~HmacSm3() { WipeObject(&inner_); }

void HmacSm3::Update(const uint8_t* data, size_t length) { Sm3Update(&inner_, data, length); }

void HmacSm3::Final(uint8_t mac[kSm3DigestSize]) {
  uint8_t innerDigest[kSm3DigestSize];
  Sm3Final(&inner_, innerDigest);
  OuterFinish(key_.outer_, innerDigest, mac);
  seclabel::common::wipeMemory(innerDigest, sizeof innerDigest);
}

void HmacSm3Mac(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                uint8_t mac[kSm3DigestSize]) {
  HmacSm3Key k(key, keyLength);
  k.Mac(data, length, mac);
}

}  // namespace labelengine
