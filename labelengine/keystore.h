// SPDX-License-Identifier: Apache-2.0
// The master key, kept in label.keystore in the engine home.
//
// File format, 48 bytes:
//   0..7    magic "SLKEYST1"
//   8..39   master key
//   40..47  check value: SM3(magic || master key), first 8 bytes
#ifndef SECLABEL_LABELENGINE_KEYSTORE_H_
#define SECLABEL_LABELENGINE_KEYSTORE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "key_home/key_home_rule.h"
#include "secure.h"

namespace labelengine {

inline constexpr size_t kMasterKeySize = 32;
inline constexpr size_t kKeystoreFileSize = 48;
using seclabel::key_home::kKeystoreFileName;

using MasterKey = SecretBytes<kMasterKeySize>;

// Reads the master key from the keystore in `home`. When the file does not
// exist and createIfAbsent is set, creates it from the system random source
// (owner-only, atomically; if a concurrent creator wins, its key is used).
// An existing file is never replaced. The key last read is kept (wiped when
// dropped) and used again while the file shows the same stamp (see
// platform::FileStamp), so that a change by any process is seen at the next
// call. Returns LABEL_OK, LABEL_E_NO_KEYSTORE
// (absent, or creation failed), LABEL_E_KEYSTORE_DAMAGED (wrong size, magic
// or check value), LABEL_E_IO or LABEL_E_RANDOM.
[[nodiscard]] int32_t LoadMasterKey(const std::string& home, bool createIfAbsent, MasterKey* key);

// For tests: a keystore is kept only when its last change is at least this
// old (negative: the default of two seconds). Drops what is kept.
void SetKeystoreSettleTime(int64_t nanoseconds);

// As LoadMasterKey, in the current engine home (see home.h; LABEL_E_NO_HOME
// when none), which is made first when createIfAbsent is set.
[[nodiscard]] int32_t LoadMasterKeyFromHome(bool createIfAbsent, MasterKey* key);

}  // namespace labelengine

#endif  // SECLABEL_LABELENGINE_KEYSTORE_H_
