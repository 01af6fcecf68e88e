// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/data_protection.h"
#include "platform/posix/user_folders.h"
#include "platform/protected_form.h"
#include "platform/random.h"
#include "posix_io/posix_io.h"
#include "secret/secret.h"

namespace seclabel::platform {
namespace {

using protected_form::kPrefixSize;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 5 + 12 + 16 = 33 bytes: an empty secret gives a blob of 33 bytes, a 100-byte secret one of 133.
constexpr size_t kOverhead = kPrefixSize + kNonceSize + kTagSize;
constexpr size_t kKeySize = 32;
constexpr char kFolderName[] = "seclabel";
constexpr char kKeyFileName[] = "user.key";

// The user's key, wiped when it goes out of scope.
using UserKey = common::Secret<std::array<uint8_t, kKeySize>>;

// Missing is kept apart from Unusable because only a missing key may be created; a bad file stays
// a failure.
enum class KeyFile { Read, Missing, Unusable };

KeyFile readKey(const std::string& file, UserKey& key) {
  // O_NOFOLLOW makes a symbolic link at the key's name end as Unusable, and O_NONBLOCK keeps a
  // FIFO there from hanging the open before the type check.
  const posix_io::Descriptor d =
      posix_io::openRetrying(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!d.valid()) return errno == ENOENT ? KeyFile::Missing : KeyFile::Unusable;
  struct stat st {};
  // The checks use the open descriptor, so they describe the very file that is read below. Mode
  // 0600 & 077 gives 0 and passes; 0640 & 077 gives 040 and is refused.
  if (::fstat(d.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kKeySize)) {
    return KeyFile::Unusable;
  }
  size_t length = 0;
  if (posix_io::readAll(d.get(), key.data(), key.size(), &length) != posix_io::ReadResult::Ok ||
      length != kKeySize) {
    key.wipe();
    return KeyFile::Unusable;
  }
  return KeyFile::Read;
}

// Writes a fresh key under a temporary name and links it to `file`, which
// fails when a key is already there: an existing key is never replaced.
bool createKey(const std::string& folder, const std::string& file) {
  UserKey fresh;
  if (!fillRandom(fresh.data(), fresh.size())) return false;
  posix_io::AtomicWrite how;
  how.temporaryPrefix = folder + "/" + kKeyFileName + ".";
  how.createMode = 0600;
  how.existing = posix_io::Existing::Keep;
  const posix_io::WriteResult written =
      posix_io::writeFileAtomically(file, fresh.data(), fresh.size(), how);
  // Exists is a success too: another process stored its key first, and userKey then reads that one
  // instead of `fresh`.
  return written == posix_io::WriteResult::Ok || written == posix_io::WriteResult::Exists;
}

// The user's key; created first when `create` is set and there is none.
bool userKey(bool create, UserKey& key) {
  std::string home;
  if (!posix::userBaseFolder("XDG_CONFIG_HOME", ".config", home)) return false;
  const std::string folder = home + "/" + kFolderName;
  const std::string file = folder + "/" + kKeyFileName;
  if (create && !posix::makeFolders(folder)) return false;
  // Checked before the key is read, since whoever can write to the folder could swap the key file.
  if (!posix::isPrivateFolder(folder)) return false;
  KeyFile state = readKey(file, key);
  // Reads back from the file, so concurrent first calls end up with the one key that was linked.
  if (state == KeyFile::Missing && create && createKey(folder, file)) state = readKey(file, key);
  return state == KeyFile::Read;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Encrypts `size` bytes into `sealed` and stores the tag, which GCM yields only after the final
// step. The prefix goes in with a null output, which makes it associated data: authenticated but
// not encrypted.
bool seal(const UserKey& key, const uint8_t* prefix, const uint8_t* nonce, const uint8_t* plain,
          size_t size, uint8_t* sealed, uint8_t* tag) {
  const CipherContext context(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* c = context.get();
  int length = 0;
  if (c == nullptr || EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c, nullptr, &length, prefix, static_cast<int>(kPrefixSize)) != 1) {
    return false;
  }
  int written = 0;
  if (size > 0) {
    if (EVP_EncryptUpdate(c, sealed, &length, plain, static_cast<int>(size)) != 1) return false;
    written = length;
  }
  return EVP_EncryptFinal_ex(c, sealed + written, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

// Mirror of seal. The update step writes `plain` before the final step compares the tag, so on
// false the caller must discard what `plain` holds.
bool unseal(const UserKey& key, const uint8_t* prefix, const uint8_t* nonce, const uint8_t* sealed,
            size_t size, const uint8_t* tag, uint8_t* plain) {
  const CipherContext context(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* c = context.get();
  uint8_t expectedTag[kTagSize];
  std::memcpy(expectedTag, tag, kTagSize);
  int length = 0;
  if (c == nullptr || EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(c, nullptr, &length, prefix, static_cast<int>(kPrefixSize)) != 1) {
    return false;
  }
  int written = 0;
  if (size > 0) {
    if (EVP_DecryptUpdate(c, plain, &length, sealed, static_cast<int>(size)) != 1) return false;
    written = length;
  }
  return EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expectedTag) ==
             1 &&
         EVP_DecryptFinal_ex(c, plain + written, &length) == 1;
}

}  // namespace

bool protectData(const std::vector<uint8_t>& plain, std::vector<uint8_t>& protectedOut) {
  if (plain.size() > kMaxProtectedSecret) return false;
  try {
    UserKey key;
    if (!userKey(true, key)) return false;
    std::vector<uint8_t> blob(kOverhead + plain.size());
    protected_form::writePrefix(blob.data());
    uint8_t* nonce = blob.data() + kPrefixSize;
    uint8_t* sealed = nonce + kNonceSize;
    uint8_t* tag = sealed + plain.size();
    if (!fillRandom(nonce, kNonceSize) ||
        !seal(key, blob.data(), nonce, plain.data(), plain.size(), sealed, tag)) {
      return false;
    }
    protectedOut.swap(blob);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool unprotectData(const std::vector<uint8_t>& protectedBlob, std::vector<uint8_t>& plainOut) {
  const size_t total = protectedBlob.size();
  if (total < kOverhead || total - kOverhead > kMaxProtectedSecret ||
      !hasProtectedForm(protectedBlob.data(), total)) {
    return false;
  }
  try {
    UserKey key;
    if (!userKey(false, key)) return false;
    const size_t size = total - kOverhead;
    const uint8_t* nonce = protectedBlob.data() + kPrefixSize;
    const uint8_t* sealed = nonce + kNonceSize;
    std::vector<uint8_t> plain(size);
    if (!unseal(key, protectedBlob.data(), nonce, sealed, size, sealed + size, plain.data())) {
      seclabel::common::wipeMemory(plain.data(), plain.size());
      return false;
    }
    plainOut.swap(plain);
    seclabel::common::wipeMemory(plain.data(), plain.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
