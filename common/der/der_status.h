// SPDX-License-Identifier: Apache-2.0
// The statuses of DER reading. Their values are shared with callers of the
// core library, which hands them on unchanged, so they never change.
#pragma once

#include <cstdint>

namespace seclabel::der {

// The bytes are not the element expected here: wrong tag, a length the rules
// refuse, or an element that does not fit the element holding it.
inline constexpr int32_t ERR_DER_FORMAT = static_cast<int32_t>(0x80010000u);
// The input ends too early: no room for an element, its length octets or its
// content.
inline constexpr int32_t ERR_DER_SHORT = static_cast<int32_t>(0x80010003u);
// A text or list could not be allocated while decoding.
inline constexpr int32_t ERR_DER_NO_MEMORY = static_cast<int32_t>(0x80010005u);

// The name of one of the statuses above ("ERR_DER_SHORT"), null for any other
// value.
const char* derStatusName(int32_t status);

}  // namespace seclabel::der
