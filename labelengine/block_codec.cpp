#include "block_codec.h"

#include <cstring>

namespace labelengine {
namespace {

constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kTag = LABEL_BLOCK_TAG_SIZE;
static_assert(kPlain + kTag == LABEL_ENCODED_BLOCK_SIZE);

void CounterBlock(const uint8_t tag[kTag], uint8_t iv[kSm4BlockSize]) {
  std::memcpy(iv, tag, kTag);
  std::memset(iv + kTag, 0, kSm4BlockSize - kTag);
}

}  // namespace

void EncodeBlock(const KeyObject& key, const uint8_t* in256, uint8_t* out264) {
  // Work on copies: in place, the output is shifted 8 bytes against the input.
  SecretBytes<kPlain> plain;
  std::memcpy(plain.data(), in256, kPlain);
  uint8_t mac[kSm3DigestSize];
  key.blockMac.Mac(plain.data(), kPlain, mac);
  uint8_t iv[kSm4BlockSize];
  CounterBlock(mac, iv);
  std::memcpy(out264, mac, kTag);
  key.dataCipher.CtrXor(iv, plain.data(), out264 + kTag, kPlain);
}

int32_t DecodeBlock(const KeyObject& key, const uint8_t* in264, uint8_t* out256) {
  uint8_t iv[kSm4BlockSize];
  CounterBlock(in264, iv);
  SecretBytes<kPlain> plain;
  key.dataCipher.CtrXor(iv, in264 + kTag, plain.data(), kPlain);
  uint8_t mac[kSm3DigestSize];
  key.blockMac.Mac(plain.data(), kPlain, mac);
  if (!ConstantTimeEqual(mac, in264, kTag)) return LABEL_E_DECODE;
  std::memcpy(out256, plain.data(), kPlain);
  return LABEL_OK;
}

}  // namespace labelengine
