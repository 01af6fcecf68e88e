// SPDX-License-Identifier: Apache-2.0
// Per-user protection through the system's data protection (DPAPI), for the
// current user and without UI. The system's blob sits behind this library's
// own five-byte prefix, so that hasProtectedForm recognises a blob exactly as
// on POSIX (no text begins with its zero byte), and is followed by an
// HMAC-SHA-256 over prefix and blob under a fresh key that travels inside the
// protected data: any changed byte is detected, whatever parts of its blob
// the system's implementation leaves unchecked.
#include <windows.h>
// These need the types windows.h declares.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <new>

#include "platform/data_protection.h"
#include "platform/protected_form.h"
#include "platform/random.h"
#include "secret/secret.h"

namespace seclabel::platform {
namespace {

using protected_form::kPrefixSize;
constexpr size_t kMacKeySize = 32;
constexpr size_t kTagSize = 32;

// Releases a blob the system allocated, wiping it first.
struct SystemBlob {
  DATA_BLOB blob{};
  SystemBlob() = default;
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData == nullptr) return;
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

// A byte buffer wiped when it goes out of scope.
using Secret = common::Secret<std::vector<uint8_t>>;

// HMAC-SHA-256 of data[0, size) under key[0, kMacKeySize).
bool hmacSha256(const uint8_t* key, const uint8_t* data, size_t size, uint8_t tag[kTagSize]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return false;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<uint8_t*>(key),
                                            kMacKeySize, 0)) &&
            BCRYPT_SUCCESS(
                BCryptHashData(hash, const_cast<uint8_t*>(data), static_cast<ULONG>(size), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, tag, kTagSize, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

bool sameTag(const uint8_t* a, const uint8_t* b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < kTagSize; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool protectData(const std::vector<uint8_t>& plain, std::vector<uint8_t>& protectedOut) {
  if (plain.size() > kMaxProtectedSecret) return false;
  try {
    // Protected: the MAC key, then the secret.
    Secret inner;
    inner.bytes.resize(kMacKeySize + plain.size());
    if (!fillRandom(inner.bytes.data(), kMacKeySize)) return false;
    if (!plain.empty()) std::memcpy(inner.bytes.data() + kMacKeySize, plain.data(), plain.size());
    DATA_BLOB in{static_cast<DWORD>(inner.bytes.size()), inner.bytes.data()};
    SystemBlob out;
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
      return false;
    }
    std::vector<uint8_t> blob(kPrefixSize + out.blob.cbData + kTagSize);
    protected_form::writePrefix(blob.data());
    std::memcpy(blob.data() + kPrefixSize, out.blob.pbData, out.blob.cbData);
    const size_t covered = kPrefixSize + out.blob.cbData;
    if (!hmacSha256(inner.bytes.data(), blob.data(), covered, blob.data() + covered)) return false;
    protectedOut.swap(blob);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool unprotectData(const std::vector<uint8_t>& protectedBlob, std::vector<uint8_t>& plainOut) {
  const size_t total = protectedBlob.size();
  if (!hasProtectedForm(protectedBlob.data(), total) || total <= kPrefixSize + kTagSize) {
    return false;
  }
  try {
    const size_t covered = total - kTagSize;
    DATA_BLOB in{static_cast<DWORD>(covered - kPrefixSize),
                 const_cast<uint8_t*>(protectedBlob.data()) + kPrefixSize};
    SystemBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob) ||
        out.blob.cbData < kMacKeySize) {
      return false;
    }
    uint8_t tag[kTagSize];
    if (!hmacSha256(out.blob.pbData, protectedBlob.data(), covered, tag) ||
        !sameTag(tag, protectedBlob.data() + covered)) {
      return false;
    }
    std::vector<uint8_t> plain(out.blob.pbData + kMacKeySize, out.blob.pbData + out.blob.cbData);
    plainOut.swap(plain);
    seclabel::common::wipeMemory(plain.data(), plain.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
