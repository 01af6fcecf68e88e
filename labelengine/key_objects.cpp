#include "key_objects.h"

#include <cstring>
#include <new>

namespace labelengine {
namespace {

constexpr char kLevelKeyUse[] = "label-engine level key";
constexpr char kBlockDataKeyUse[] = "label-engine block data key";
constexpr char kBlockMacKeyUse[] = "label-engine block mac key";

struct Slot {
  std::unique_ptr<KeyObject> object;
  uint32_t generation = 1;  // never 0, so no live handle is 0
};

Slot* Table() {
  static Slot table[kMaxOpenKeys];
  return table;
}

// Handle = generation << 32 | (index + 1).
LabelKeyHandle MakeHandle(size_t index, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint64_t>(index + 1);
}

Slot* SlotOf(LabelKeyHandle handle) {
  const uint64_t low = handle & 0xffffffffu;
  if (low == 0 || low > kMaxOpenKeys) return nullptr;
  Slot* slot = &Table()[low - 1];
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
  platform::SecureWipe(mac, sizeof mac);
}

void DeriveFileKey(const FileSecret& secret, const char* use, uint8_t* out, size_t n) {
  uint8_t mac[kSm3DigestSize];
  HmacSm3Mac(secret.data(), secret.size(), reinterpret_cast<const uint8_t*>(use), std::strlen(use),
             mac);
  std::memcpy(out, mac, n < sizeof mac ? n : sizeof mac);
  platform::SecureWipe(mac, sizeof mac);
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
  Slot* table = Table();
  for (size_t i = 0; i < kMaxOpenKeys; ++i) {
    if (!table[i].object) {
      table[i].object = std::move(object);
      *handle = MakeHandle(i, table[i].generation);
      return LABEL_OK;
    }
  }
  return LABEL_E_TOO_MANY_KEYS;
}

const KeyObject* FindKey(LabelKeyHandle handle) {
  const Slot* slot = SlotOf(handle);
  return slot ? slot->object.get() : nullptr;
}

void CloseKey(LabelKeyHandle handle) {
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return;
  slot->object.reset();
  // A new generation makes every copy of the old handle stale.
  if (++slot->generation == 0) slot->generation = 1;
}

size_t OpenKeyCount() {
  size_t n = 0;
  for (size_t i = 0; i < kMaxOpenKeys; ++i) n += Table()[i].object ? 1 : 0;
  return n;
}

}  // namespace labelengine
