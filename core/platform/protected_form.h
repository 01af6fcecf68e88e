// SPDX-License-Identifier: Apache-2.0
// The prefix that marks a secret protected by protectData on every platform:
// a zero byte, "SLP" and a format version. Readers use it to tell a protected
// value from a stored text, whose first byte is never zero.
#ifndef SECLABEL_CORE_PLATFORM_PROTECTED_FORM_H_
#define SECLABEL_CORE_PLATFORM_PROTECTED_FORM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace seclabel::platform::protected_form {

inline constexpr uint8_t kMagic[4] = {0x00, 'S', 'L', 'P'};
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kPrefixSize = sizeof kMagic + 1;

// Writes the kPrefixSize bytes of the prefix at `out`.
inline void writePrefix(uint8_t* out) {
  std::memcpy(out, kMagic, sizeof kMagic);
  out[sizeof kMagic] = kVersion;
}

}  // namespace seclabel::platform::protected_form

#endif  // SECLABEL_CORE_PLATFORM_PROTECTED_FORM_H_
