// SPDX-License-Identifier: Apache-2.0
#include "keystore.h"

#include <atomic>
#include <cstring>
#include <mutex>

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

// The master key last read, with the stamp of the file it was read from. A
// key operation looks at the file (one stat) and uses this key only while the
// file shows the same stamp: a keystore replaced, rewritten, damaged, removed
// or made unreadable by any process since has another stamp (or none), and is
// read again. Only a file whose last change had settled before it was read
// is kept, so that a change in place within one step of a coarse file clock
// cannot go unseen. The key is wiped when replaced or dropped, and at exit.
struct CachedKey {
  std::mutex lock;
  bool held = false;
  std::string path;
  platform::FileStamp stamp;
  MasterKey key;

  void Drop() {
    held = false;
    path.clear();
    seclabel::common::wipeMemory(key.data(), key.size());
  }
};

CachedKey& Cache() {
  static CachedKey cache;
  return cache;
}

constexpr int64_t kDefaultSettleNanoseconds = 2'000'000'000;
std::atomic<int64_t> g_settleNanoseconds{kDefaultSettleNanoseconds};

bool FromCache(const std::string& path, const platform::FileStamp& stamp, MasterKey* key) {
  if (!stamp.settled) return false;
  CachedKey& cache = Cache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  if (!cache.held || cache.path != path || !cache.stamp.same(stamp)) return false;
  std::memcpy(key->data(), cache.key.data(), kMasterKeySize);
  return true;
}

// Keeps `key`, read from path while it showed `before`, when the file still
// shows that stamp; otherwise drops what was kept for that path.
void Remember(const std::string& path, const platform::FileStamp& before, const MasterKey& key) {
  platform::FileStamp after;
  const bool keep = before.settled &&
                    platform::StampFile(path, g_settleNanoseconds.load(), &after) &&
                    after.same(before);
  CachedKey& cache = Cache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  if (!keep) {
    if (cache.held && cache.path == path) cache.Drop();
    return;
  }
  cache.Drop();
  cache.path = path;
  cache.stamp = before;
  std::memcpy(cache.key.data(), key.data(), kMasterKeySize);
  cache.held = true;
}

void Forget(const std::string& path) {
  CachedKey& cache = Cache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.held && cache.path == path) cache.Drop();
}

}  // namespace

void SetKeystoreSettleTime(int64_t nanoseconds) {
  g_settleNanoseconds.store(nanoseconds < 0 ? kDefaultSettleNanoseconds : nanoseconds);
  CachedKey& cache = Cache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  cache.Drop();
}

int32_t LoadMasterKey(const std::string& home, bool createIfAbsent, MasterKey* key) {
  const std::string path = platform::JoinPath(home, kKeystoreFileName);
  platform::FileStamp stamp;
  const bool stamped = platform::StampFile(path, g_settleNanoseconds.load(), &stamp);
  if (stamped && FromCache(path, stamp, key)) return LABEL_OK;
  if (!stamped) Forget(path);
  // Read one byte beyond the format so an overlong file is seen as damaged.
  SecretBytes<kKeystoreFileSize + 1> file;
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t length = 0;
    switch (platform::ReadSmallFile(path, file.data(), file.size(), &length)) {
      case platform::FileResult::kOk: {
        const int32_t status = Parse(file.data(), length, key);
        if (status != LABEL_OK) {
          Forget(path);
        } else if (stamped && attempt == 0) {
          Remember(path, stamp, *key);
        }
        return status;
      }
      case platform::FileResult::kTooLarge:
        Forget(path);
        return LABEL_E_KEYSTORE_DAMAGED;
      case platform::FileResult::kNotFound:
        break;
      default:
        Forget(path);
        return LABEL_E_IO;
    }
    Forget(path);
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
