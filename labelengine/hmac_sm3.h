// SPDX-License-Identifier: Apache-2.0
// HMAC-SM3 (RFC 2104 over SM3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm3.h"

namespace labelengine {

// A prepared HMAC key: the SM3 states after absorbing key^ipad and key^opad.
// Each MAC then costs only the message's compressions plus one for the outer
// hash, with no per-message key processing. Wiped on destruction.
class HmacSm3Key {
 public:
  HmacSm3Key() = default;
  HmacSm3Key(const uint8_t* key, size_t keyLength) { SetKey(key, keyLength); }
  HmacSm3Key(const HmacSm3Key&) = delete;
  HmacSm3Key& operator=(const HmacSm3Key&) = delete;
  ~HmacSm3Key() { Clear(); }

  // Any key length; keys longer than a block are hashed first, as RFC 2104 says.
  void SetKey(const uint8_t* key, size_t keyLength);
  void Clear();

  void Mac(const uint8_t* data, size_t length, uint8_t mac[kSm3DigestSize]) const;

  // The SM3 states after the key block XOR ipad and XOR opad.
  const uint32_t* InnerMidstate() const { return inner_; }
  const uint32_t* OuterMidstate() const { return outer_; }

 private:
  friend class HmacSm3;
  uint32_t inner_[8] = {};
  uint32_t outer_[8] = {};
};

// Incremental HMAC over a message given in pieces.
class HmacSm3 {
 public:
  explicit HmacSm3(const HmacSm3Key& key);
  HmacSm3(const HmacSm3&) = delete;
  HmacSm3& operator=(const HmacSm3&) = delete;
  ~HmacSm3();

  void Update(const uint8_t* data, size_t length);
  // Writes the MAC; the object must not be used afterwards.
  void Final(uint8_t mac[kSm3DigestSize]);

 private:
  const HmacSm3Key& key_;
  Sm3State inner_;
};

// One-shot HMAC-SM3.
void HmacSm3Mac(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                uint8_t mac[kSm3DigestSize]);

}  // namespace labelengine
