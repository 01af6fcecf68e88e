// SPDX-License-Identifier: Apache-2.0
#include "header.h"

#include <cstring>

#include "platform.h"

namespace labelengine {
namespace {

// Distinct texts give the cipher and the MAC separate keys from one file secret. Changing either
// text makes existing headers fail to open.
constexpr char kHeaderKeyUse[] = "label-engine header key";
constexpr char kHeaderMacKeyUse[] = "label-engine header mac key";

static_assert(sizeof(LABEL_HDR_MAGIC) - 1 == LABEL_HDR_MAGIC_SIZE);
static_assert(LABEL_HDR_WRAPPED_SECRET_SIZE == kFileSecretSize);
static_assert(LABEL_HDR_NONCE_OFFSET + LABEL_HDR_NONCE_SIZE == LABEL_HDR_WRAPPED_SECRET_OFFSET);
static_assert(LABEL_HDR_WRAPPED_SECRET_OFFSET + LABEL_HDR_WRAPPED_SECRET_SIZE ==
              LABEL_HDR_INFO_OFFSET);
static_assert(LABEL_HDR_INFO_OFFSET + LABEL_HDR_INFO_SIZE == LABEL_HDR_MAC_OFFSET);
static_assert(LABEL_HDR_NONCE_SIZE + 8 == kSm4BlockSize);

// The HeaderInfo cipher (SM4-CTR, counter block nonce || 0) and the MAC over
// everything before the MAC field, both keyed from the file secret.
void HeaderCrypt(const FileSecret& secret, const uint8_t* nonce, const uint8_t* in, uint8_t* out) {
  SecretBytes<kSm4KeySize> k;
  DeriveFileKey(secret, kHeaderKeyUse, k.data(), k.size());
  const Sm4 cipher(k.data());
  // The nonce takes the first 8 bytes and the counter in the other 8 starts at zero.
  uint8_t iv[kSm4BlockSize] = {};
  std::memcpy(iv, nonce, LABEL_HDR_NONCE_SIZE);
  cipher.CtrXor(iv, in, out, LABEL_HDR_INFO_SIZE);
}

void HeaderMac(const FileSecret& secret, const uint8_t* header, uint8_t mac[kSm3DigestSize]) {
  SecretBytes<kSm3DigestSize> k;
  DeriveFileKey(secret, kHeaderMacKeyUse, k.data(), k.size());
  HmacSm3Mac(k.data(), k.size(), header, LABEL_HDR_MAC_OFFSET, mac);
}

}  // namespace

bool HasLabelMagic(const uint8_t* header) {
  return std::memcmp(header + LABEL_HDR_MAGIC_OFFSET, LABEL_HDR_MAGIC, LABEL_HDR_MAGIC_SIZE) == 0 &&
         header[LABEL_HDR_VERSION_OFFSET] == LABEL_HDR_FORMAT_VERSION;
}

int32_t ComputeHeader(const KeyObject& key, const uint8_t* headerInfo, uint8_t* out) {
  // The level is stored twice, in the clear and inside the encrypted info; OpenHeader rejects a
  // header where they differ.
  if (headerInfo[LABEL_HEADER_INFO_LEVEL_OFFSET] != key.level) return LABEL_E_LEVEL_MISMATCH;
  // Built in a local buffer, so out stays unchanged if the random source fails.
  uint8_t header[LABEL_FILE_HEADER_SIZE];
  std::memcpy(header + LABEL_HDR_MAGIC_OFFSET, LABEL_HDR_MAGIC, LABEL_HDR_MAGIC_SIZE);
  header[LABEL_HDR_VERSION_OFFSET] = LABEL_HDR_FORMAT_VERSION;
  header[LABEL_HDR_LEVEL_OFFSET] = key.level;
  // A fresh nonce per header: rewriting a file's header never reuses keystream.
  if (!platform::RandomBytes(header + LABEL_HDR_NONCE_OFFSET, LABEL_HDR_NONCE_SIZE)) {
    return LABEL_E_RANDOM;
  }
  std::memcpy(header + LABEL_HDR_WRAPPED_SECRET_OFFSET, key.wrappedSecret, kFileSecretSize);
  HeaderCrypt(key.secret, header + LABEL_HDR_NONCE_OFFSET, headerInfo,
              header + LABEL_HDR_INFO_OFFSET);
  uint8_t mac[kSm3DigestSize];
  // Must follow all the other fields, since the MAC covers every byte before its own.
  HeaderMac(key.secret, header, mac);
  std::memcpy(header + LABEL_HDR_MAC_OFFSET, mac, LABEL_HDR_MAC_SIZE);
  std::memcpy(out, header, sizeof header);
  return LABEL_OK;
}

int32_t OpenHeader(const MasterKey& master, const uint8_t* header, uint8_t* headerInfo,
                   std::unique_ptr<KeyObject>* key) {
  if (!HasLabelMagic(header)) return LABEL_E_BAD_HEADER;
  const uint8_t level = header[LABEL_HDR_LEVEL_OFFSET];
  LevelKey levelKey;
  DeriveLevelKey(master, level, &levelKey);
  FileSecret secret;
  {
    const Sm4 unwrap(levelKey.data());
    // Unwrapping has no failure of its own: a wrong key simply yields other bytes, and the MAC
    // check below catches that.
    unwrap.DecryptBlock(header + LABEL_HDR_WRAPPED_SECRET_OFFSET, secret.data());
  }
  // Authenticate before decrypting anything. Another master key, another
  // level or a changed wrapped secret gives another file secret, hence
  // another MAC key.
  uint8_t mac[kSm3DigestSize];
  HeaderMac(secret, header, mac);
  if (!ConstantTimeEqual(mac, header + LABEL_HDR_MAC_OFFSET, LABEL_HDR_MAC_SIZE)) {
    return LABEL_E_HEADER_AUTH;
  }
  SecretBytes<LABEL_HEADER_INFO_SIZE> info;
  HeaderCrypt(secret, header + LABEL_HDR_NONCE_OFFSET, header + LABEL_HDR_INFO_OFFSET, info.data());
  if (info.bytes[LABEL_HEADER_INFO_LEVEL_OFFSET] != level) return LABEL_E_BAD_HEADER;
  std::unique_ptr<KeyObject> object = MakeKeyObject(level, secret, levelKey);
  if (!object) return LABEL_E_NO_MEMORY;
  // Both outputs are set last, so every error return leaves them as they were.
  std::memcpy(headerInfo, info.data(), info.size());
  *key = std::move(object);
  return LABEL_OK;
}

}  // namespace labelengine
