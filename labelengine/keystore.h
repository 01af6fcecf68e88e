// SPDX-License-Identifier: Apache-2.0
// The master key, kept in label.keystore in the engine home.
//
// File format, 48 bytes:
//   0..7    magic "SLKEYST1"
//   8..39   master key
//   40..47  check value: SM3(magic || master key), first 8 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "secure.h"

namespace labelengine {

inline constexpr size_t kMasterKeySize = 32;
inline constexpr size_t kKeystoreFileSize = 48;
inline constexpr char kKeystoreFileName[] = "label.keystore";

using MasterKey = SecretBytes<kMasterKeySize>;

// Reads the master key from the keystore in `home`. When the file does not
// exist and createIfAbsent is set, creates it from the system random source
// (owner-only, atomically; if a concurrent creator wins, its key is used).
// An existing file is never replaced. Returns LABEL_OK, LABEL_E_NO_KEYSTORE
// (absent, or creation failed), LABEL_E_KEYSTORE_DAMAGED (wrong size, magic
// or check value), LABEL_E_IO or LABEL_E_RANDOM.
int32_t LoadMasterKey(const std::string& home, bool createIfAbsent, MasterKey* key);

// As LoadMasterKey, in the current engine home (see home.h; LABEL_E_NO_HOME
// when none), which is made first when createIfAbsent is set.
int32_t LoadMasterKeyFromHome(bool createIfAbsent, MasterKey* key);

}  // namespace labelengine
