// SPDX-License-Identifier: Apache-2.0
#include "keystore.h"

#include <cstring>

#include "home.h"
#include "label_engine.h"
#include "platform.h"
#include "secret/secret.h"
#include "sm3.h"

namespace labelengine {
namespace {

constexpr uint8_t kMagic[8] = {'S', 'L', 'K', 'E', 'Y', 'S', 'T', '1'};
constexpr size_t kKeyOffset = sizeof kMagic;
constexpr size_t kCheckOffset = kKeyOffset + kMasterKeySize;
constexpr size_t kCheckSize = 8;
static_assert(kCheckOffset + kCheckSize == kKeystoreFileSize);

void CheckValue(const uint8_t* file, uint8_t check[kCheckSize]) {
  uint8_t digest[kSm3DigestSize];
  Sm3Digest(file, kCheckOffset, digest);
  std::memcpy(check, digest, kCheckSize);
  seclabel::common::wipeMemory(digest, sizeof digest);
}

int32_t Parse(const uint8_t* file, size_t length, MasterKey* key) {
  if (length != kKeystoreFileSize || std::memcmp(file, kMagic, sizeof kMagic) != 0) {
    return LABEL_E_KEYSTORE_DAMAGED;
  }
  uint8_t check[kCheckSize];
  CheckValue(file, check);
  const bool ok = ConstantTimeEqual(check, file + kCheckOffset, kCheckSize);
  seclabel::common::wipeMemory(check, sizeof check);
  if (!ok) return LABEL_E_KEYSTORE_DAMAGED;
  std::memcpy(key->data(), file + kKeyOffset, kMasterKeySize);
  return LABEL_OK;
}

}  // namespace

int32_t LoadMasterKey(const std::string& home, bool createIfAbsent, MasterKey* key) {
  const std::string path = platform::JoinPath(home, kKeystoreFileName);
  // Read one byte beyond the format so an overlong file is seen as damaged.
  SecretBytes<kKeystoreFileSize + 1> file;
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t length = 0;
    switch (platform::ReadSmallFile(path, file.data(), file.size(), &length)) {
      case platform::FileResult::kOk:
        return Parse(file.data(), length, key);
      case platform::FileResult::kTooLarge:
        return LABEL_E_KEYSTORE_DAMAGED;
      case platform::FileResult::kNotFound:
        break;
      default:
        return LABEL_E_IO;
    }
    if (!createIfAbsent || attempt > 0) return LABEL_E_NO_KEYSTORE;

    SecretBytes<kKeystoreFileSize> fresh;
    std::memcpy(fresh.data(), kMagic, sizeof kMagic);
    if (!platform::RandomBytes(fresh.data() + kKeyOffset, kMasterKeySize)) return LABEL_E_RANDOM;
    CheckValue(fresh.data(), fresh.data() + kCheckOffset);
    switch (platform::CreateFileIfAbsent(path, fresh.data(), fresh.size())) {
      case platform::FileResult::kOk:
        std::memcpy(key->data(), fresh.data() + kKeyOffset, kMasterKeySize);
        return LABEL_OK;
      case platform::FileResult::kExists:
        continue;  // another creator was first: use its key
      default:
        return LABEL_E_NO_KEYSTORE;
    }
  }
  return LABEL_E_NO_KEYSTORE;
}

int32_t LoadMasterKeyFromHome(bool createIfAbsent, MasterKey* key) {
  std::string home;
  const int32_t status = EngineHome(createIfAbsent, &home);
  if (status != LABEL_OK) return status;
  return LoadMasterKey(home, createIfAbsent, key);
}

}  // namespace labelengine
