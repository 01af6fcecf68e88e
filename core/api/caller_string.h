// SPDX-License-Identifier: Apache-2.0
// The text of the standard string a caller passes to SetConfigPath.
#ifndef SECLABEL_CORE_API_CALLER_STRING_H_
#define SECLABEL_CORE_API_CALLER_STRING_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "seclabel/seclabel_core.h"

namespace seclabel {

// The longest text a caller's string may claim: the longest path Windows
// accepts. A larger size is damage, not a path.
constexpr std::size_t kMaxCallerPathSize = 32767;

// The text of a Microsoft-layout string, or nothing when the object is not
// one that Microsoft's library makes: a short text (capacity below 16) longer
// than its capacity, a long one without a pointer or longer than its
// capacity, or a size beyond kMaxCallerPathSize. Only `size` bytes are read.
std::optional<std::string_view> callerText(const MsvcString& text);

// The text of a GCC-layout string made by the public header for a caller
// whose std::string has another layout, or nothing when it has no pointer or
// claims more than kMaxCallerPathSize. A short text is its own area's.
std::optional<std::string_view> callerText(const GnuString& text);

// A string of the library's own standard library: always valid.
inline std::optional<std::string_view> callerText(const std::string& text) {
  return std::string_view(text);
}

}  // namespace seclabel

#endif  // SECLABEL_CORE_API_CALLER_STRING_H_
