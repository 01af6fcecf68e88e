// SPDX-License-Identifier: Apache-2.0
#include "key_objects.h"

#include <cstring>
#include <mutex>
#include <new>

#include "secret/secret.h"

namespace labelengine {
namespace {

constexpr char kLevelKeyUse[] = "label-engine level key";
constexpr char kBlockDataKeyUse[] = "label-engine block data key";
constexpr char kBlockMacKeyUse[] = "label-engine block mac key";

struct Slot {
  std::shared_ptr<const KeyObject> object;
  uint32_t generation = 1;  // never 0, so no live handle is 0
};

// The table, constant-initialised, and the lock that guards every slot, made
// on first use: both exist before any call, whatever the order of static
// construction.
constinit Slot g_table[kMaxOpenKeys];

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// Handle = generation << 32 | (index + 1).
LabelKeyHandle MakeHandle(size_t index, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint64_t>(index + 1);
}

// The slot holding the live object of handle, or nullptr. Caller holds the lock.
Slot* SlotOf(LabelKeyHandle handle) {
  const uint64_t low = handle & 0xffffffffu;
  if (low == 0 || low > kMaxOpenKeys) return nullptr;
  Slot* slot = &g_table[low - 1];
  if (!slot->object || slot->generation != static_cast<uint32_t>(handle >> 32)) return nullptr;
  return slot;
}

}  // namespace

void DeriveLevelKey(const MasterKey& master, uint8_t level, LevelKey* levelKey) {
  uint8_t input[sizeof kLevelKeyUse + 1];
  std::memcpy(input, kLevelKeyUse, sizeof kLevelKeyUse);  // with its terminating 0
  input[sizeof kLevelKeyUse] = level;
  uint8_t mac[kSm3DigestSize];
  HmacSm3Mac(master.data(), master.size(), input, sizeof input, mac);
  std::memcpy(levelKey->data(), mac, levelKey->size());
  seclabel::common::wipeMemory(mac, sizeof mac);
}

void DeriveFileKey(const FileSecret& secret, const char* use, uint8_t* out, size_t n) {
  uint8_t mac[kSm3DigestSize];
  HmacSm3Mac(secret.data(), secret.size(), reinterpret_cast<const uint8_t*>(use), std::strlen(use),
             mac);
  std::memcpy(out, mac, n < sizeof mac ? n : sizeof mac);
  seclabel::common::wipeMemory(mac, sizeof mac);
}

std::unique_ptr<KeyObject> MakeKeyObject(uint8_t level, const FileSecret& secret,
                                         const LevelKey& levelKey) {
  std::unique_ptr<KeyObject> key(new (std::nothrow) KeyObject);
  if (!key) return key;
  key->level = level;
  std::memcpy(key->secret.data(), secret.data(), secret.size());
  {
    const Sm4 wrap(levelKey.data());
    wrap.EncryptBlock(secret.data(), key->wrappedSecret);
  }
  SecretBytes<kSm4KeySize> dataKey;
  DeriveFileKey(secret, kBlockDataKeyUse, dataKey.data(), dataKey.size());
  key->dataCipher.SetKey(dataKey.data());
  SecretBytes<kSm3DigestSize> macKey;
  DeriveFileKey(secret, kBlockMacKeyUse, macKey.data(), macKey.size());
  key->blockMac.SetKey(macKey.data(), macKey.size());
  return key;
}

int32_t RegisterKey(std::unique_ptr<KeyObject> object, LabelKeyHandle* handle) {
  *handle = 0;
  // Allocated before the lock is taken; a full table destroys it after the
  // lock is released.
  std::shared_ptr<const KeyObject> shared(std::move(object));
  const std::lock_guard<std::mutex> lock(TableLock());
  for (size_t i = 0; i < kMaxOpenKeys; ++i) {
    if (!g_table[i].object) {
      g_table[i].object = std::move(shared);
      *handle = MakeHandle(i, g_table[i].generation);
      return LABEL_OK;
    }
  }
  return LABEL_E_TOO_MANY_KEYS;
}

std::shared_ptr<const KeyObject> FindKey(LabelKeyHandle handle) {
  const std::lock_guard<std::mutex> lock(TableLock());
  const Slot* slot = SlotOf(handle);
  return slot ? slot->object : nullptr;
}

void CloseKey(LabelKeyHandle handle) {
  std::shared_ptr<const KeyObject> released;
  {
    const std::lock_guard<std::mutex> lock(TableLock());
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return;
    released = std::move(slot->object);
    // A new generation makes every copy of the old handle stale.
    if (++slot->generation == 0) slot->generation = 1;
  }
  // The table's reference goes here, outside the lock; the object is wiped
  // now or when the last call still using it returns.
}

size_t OpenKeyCount() {
  const std::lock_guard<std::mutex> lock(TableLock());
  size_t n = 0;
  for (const Slot& slot : g_table) n += slot.object ? 1 : 0;
  return n;
}

}  // namespace labelengine
