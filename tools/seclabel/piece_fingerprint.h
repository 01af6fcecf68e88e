// SPDX-License-Identifier: Apache-2.0
// A collision-resistant fingerprint (SHA-256) of a piece of content, where
// the platform offers a fast one (POSIX: OpenSSL's libcrypto, which the
// library links already); piece_fingerprint_posix.cpp or
// piece_fingerprint_win32.cpp is built behind it.
#ifndef SECLABEL_TOOLS_SECLABEL_PIECE_FINGERPRINT_H_
#define SECLABEL_TOOLS_SECLABEL_PIECE_FINGERPRINT_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace seclabel::tool {

using Fingerprint = std::array<uint8_t, 32>;

// Whether fingerprint() works here.
bool fingerprintsAvailable();
// The fingerprint of bytes[0, count); false when it cannot be made.
bool fingerprint(const uint8_t* bytes, size_t count, Fingerprint& out);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_PIECE_FINGERPRINT_H_
