// SPDX-License-Identifier: Apache-2.0
// Per-user protection of a secret: what one user protects, only that user can
// unprotect, and any change to the protected bytes is detected.
//
// On Windows this is CryptProtectData / CryptUnprotectData for the current
// user, without UI. Elsewhere it is AES-256-GCM under the user's own 32-byte
// key in ${XDG_CONFIG_HOME:-$HOME/.config}/seclabel/user.key (an
// XDG_CONFIG_HOME that is empty or not absolute is ignored). The folder is
// created 0700 and the key file 0600 on the first protection, from the
// system's random source, atomically and never over an existing key. A key
// file that is not a regular file of exactly 32 bytes owned by the user and
// closed to group and others, or a folder that is not the user's own and
// closed to writing by others, makes every call fail; it is never replaced.
//
// POSIX format of a protected blob:
//   offset  size
//      0      4   magic 00 'S' 'L' 'P'
//      4      1   format version, 1
//      5     12   nonce, fresh for every protection
//     17      n   the secret, encrypted
//   17+n     16   GCM tag over bytes 0..4 (as associated data) and the secret
//
// Windows format of a protected blob:
//   offset  size
//      0      4   magic 00 'S' 'L' 'P'
//      4      1   format version, 1
//      5      n   the blob of CryptProtectData over a fresh 32-byte MAC key
//                 followed by the secret
//    5+n     32   HMAC-SHA-256 under that key over bytes 0..5+n-1
#ifndef SECLABEL_CORE_PLATFORM_DATA_PROTECTION_H_
#define SECLABEL_CORE_PLATFORM_DATA_PROTECTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seclabel::platform {

// The largest secret protectData accepts.
inline constexpr size_t kMaxProtectedSecret = 64u * 1024u;

// Protects `plain` (at most kMaxProtectedSecret bytes, may be empty) for the
// current user and stores the blob in `protectedOut`. False, with
// `protectedOut` untouched, when the user's key cannot be read or created,
// the random source fails or the input is too long.
bool protectData(const std::vector<uint8_t>& plain, std::vector<uint8_t>& protectedOut);

// Recovers the secret from a blob made by protectData for the current user
// and stores it in `plainOut`. False, with `plainOut` untouched, for a blob
// of another format, version or user, any changed or missing byte, or when
// the user has no usable key (none is created here). The caller wipes
// `plainOut` when done with it.
bool unprotectData(const std::vector<uint8_t>& protectedBlob, std::vector<uint8_t>& plainOut);

// True when `bytes` begin like a blob of protectData (magic and the
// platform's version), whether or not it can be unprotected. No text does,
// before or after XorByIndex: a blob begins with a zero byte.
bool hasProtectedForm(const uint8_t* bytes, size_t size);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_DATA_PROTECTION_H_
