// SPDX-License-Identifier: Apache-2.0
// File keys and the process-wide table of open key objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hmac_sm3.h"
#include "keystore.h"
#include "label_engine.h"
#include "secure.h"
#include "sm4.h"

namespace labelengine {

inline constexpr size_t kFileSecretSize = 16;
inline constexpr size_t kLevelKeySize = kSm4KeySize;

using FileSecret = SecretBytes<kFileSecretSize>;
using LevelKey = SecretBytes<kLevelKeySize>;

// HMAC-SM3(master key, "label-engine level key" || 0 || level), first 16 bytes.
void DeriveLevelKey(const MasterKey& master, uint8_t level, LevelKey* levelKey);

// HMAC-SM3(file secret, use), first n (<= 32) bytes: one key per use.
void DeriveFileKey(const FileSecret& secret, const char* use, uint8_t* out, size_t n);

// Everything one file needs, derived once at open time: the block keys ready
// for use (SM4 round keys, HMAC midstates) and, for rewriting the header, the
// file secret and its wrapped form. Wiped on destruction by its members.
struct KeyObject {
  uint8_t level = 0;
  FileSecret secret;
  uint8_t wrappedSecret[kFileSecretSize] = {};
  Sm4 dataCipher;
  HmacSm3Key blockMac;
};

// Builds a key object for `level` from the file secret: wraps the secret
// under the level key and derives the block keys. nullptr when out of memory.
std::unique_ptr<KeyObject> MakeKeyObject(uint8_t level, const FileSecret& secret,
                                         const LevelKey& levelKey);

// The table hands out handles that carry a slot index and the slot's
// generation, so a garbage, zero or closed handle is recognised (and never
// dereferenced). The table has a fixed capacity and never reallocates.
//
// Any number of threads may use the table at once: it is guarded by one lock,
// and FindKey gives the caller its own reference to the object, so a key
// closed by another thread in the middle of a call stays alive (and intact)
// until that call lets go of it; it is wiped when the last reference goes.
inline constexpr size_t kMaxOpenKeys = 1024;

// Stores the object and sets *handle; LABEL_E_TOO_MANY_KEYS when full (the
// object is then destroyed and *handle is 0). Throws std::bad_alloc when the
// shared ownership cannot be allocated (*handle is then 0).
int32_t RegisterKey(std::unique_ptr<KeyObject> object, LabelKeyHandle* handle);
// The live object behind handle, or nullptr for a zero, garbage, closed or
// stale handle. Hold the result for as long as the object is used.
std::shared_ptr<const KeyObject> FindKey(LabelKeyHandle handle);
// Drops the table's reference to the object behind handle, if any; later
// lookups of it fail at once, calls already using it finish with it.
void CloseKey(LabelKeyHandle handle);
// Number of key objects in the table.
size_t OpenKeyCount();

}  // namespace labelengine
